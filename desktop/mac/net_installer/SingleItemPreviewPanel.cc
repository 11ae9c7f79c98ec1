// The document popover of the installer window.
#include "desktop/mac/net_installer/SingleItemPreviewPanel.h"

#include <utility>

#include "desktop/mac/net_installer/ContentViewController.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/foundation/main_bundle.h"

namespace {

constexpr char kNoMainWindowMessage[] = "The document is not shown: there is no main window";
// A licence or a statement is tens of kilobytes; the bound keeps a huge file out of the popover.
constexpr size_t kMaxDocumentBytes = size_t{1} << 20;

}  // namespace

// static
std::shared_ptr<SingleItemPreviewPanel> SingleItemPreviewPanel::initWithURL(
    const std::filesystem::path& url) {
  // Anything but a complete read, or bytes that are not valid UTF-8, leaves the text empty, so a
  // partial read never reaches the popover; the panel is made in every case.
  std::string text;
  if (foundation::MainBundle()->readContainedFile(url, kMaxDocumentBytes, &text) !=
          foundation::Bundle::ContainedFile::kRead ||
      !base::IsStringUTF8(text)) {
    text.clear();
  }
  // The constructor is private, so the pointer is made from new rather than through make_shared.
  return std::shared_ptr<SingleItemPreviewPanel>(new SingleItemPreviewPanel(std::move(text)));
}

SingleItemPreviewPanel::SingleItemPreviewPanel(std::string text) : text_(std::move(text)) {}

SingleItemPreviewPanel::~SingleItemPreviewPanel() = default;

std::weak_ptr<appkit::Popover> SingleItemPreviewPanel::show() {
  appkit::Window* window = appkit::Application::sharedApplication()->mainWindow();
  if (!window) {
    LOG(WARNING) << kNoMainWindowMessage;
    // No popover is made; the caller gets an expired pointer.
    return {};
  }
  appkit::View* contentView = window->contentView();

  std::shared_ptr<appkit::Popover> popover = appkit::Popover::create();
  popover->setBehavior(appkit::PopoverBehavior::kTransient);
  auto controller = std::make_unique<ContentViewController>();
  // The controller is given the main window's content size, so the popover is as large as that
  // content.
  controller->setPreferredContentSize(contentView->bounds().size);
  controller->setText(text_);
  popover->setContentViewController(std::move(controller));
  // A weak hold, so the popover does not keep the panel alive; the panel must itself be owned by a
  // shared_ptr, as initWithURL ensures.
  popover->setDelegate(weak_from_this());

  // The mouse location is in screen coordinates. It goes to the window, then, with no source view,
  // from window to content view coordinates, where the anchor rect is given.
  const appkit::Point inWindow = window->convertPointFromScreen(appkit::Event::mouseLocation());
  const appkit::Point inContent = contentView->convertPointFromView(inWindow, nullptr);
  // A 1 by 1 rect at the mouse, with the popover placed on its maximum-Y edge.
  popover->showRelativeToRect(appkit::Rect{inContent, appkit::Size{1, 1}}, contentView,
                              appkit::RectEdge::kMaxY);
  return popover;
}

// Detaching is allowed for every popover.
bool SingleItemPreviewPanel::popoverShouldDetach(appkit::Popover*) { return true; }
