// The popover's scrolling, read-only document view.
#include "desktop/mac/net_installer/ContentViewController.h"

#include <utility>

#include "platform/appkit/view.h"
#include "platform/base/logging.h"

namespace {

// The text keeps clear of the popover's edges, a little more so at the top.
constexpr appkit::EdgeInsets kContentInsets{/*top=*/10, /*left=*/5, /*bottom=*/5, /*right=*/5};

}  // namespace

ContentViewController::ContentViewController() = default;

ContentViewController::~ContentViewController() = default;

void ContentViewController::loadView() {
  // Any size will do: the popover gives the view its preferred size, and the scroll view and
  // the text view follow it by their autoresizing masks.
  auto view = std::make_unique<appkit::View>(appkit::MakeRect(0, 0, 100, 100));
  std::unique_ptr<appkit::ScrollView> scrollView = createScrollView(view->bounds());
  std::unique_ptr<appkit::TextView> textView = createTextView(scrollView->contentSize());
  textView_ = textView.get();
  scrollView->setDocumentView(std::move(textView));
  view->addSubview(std::move(scrollView));
  setView(std::move(view));
}

std::unique_ptr<appkit::ScrollView> ContentViewController::createScrollView(
    const appkit::Rect& frame) {
  auto scrollView = std::make_unique<appkit::ScrollView>(frame);
  customizeScrollView(scrollView.get());
  return scrollView;
}

void ContentViewController::customizeScrollView(appkit::ScrollView* scrollView) {
  // The scroll view draws no border and never adjusts its insets by itself.
  scrollView->setContentInsets(kContentInsets);
  scrollView->setHasVerticalScroller(true);
  scrollView->setHasHorizontalScroller(false);
  scrollView->setAutoresizingMask(appkit::kViewWidthSizable | appkit::kViewHeightSizable);
}

std::unique_ptr<appkit::TextView> ContentViewController::createTextView(const appkit::Size& size) {
  // The scroll view sizes its document view with itself, and without a horizontal scroller the
  // text view wraps its lines at its width and grows downwards only, as a text container that
  // tracks the view's width does.
  auto textView = std::make_unique<appkit::TextView>(appkit::Rect{appkit::Point{}, size});
  textView->setEditable(false);
  return textView;
}

void ContentViewController::setText(const std::string& text) {
  if (!textView_) view();
  CHECK(textView_) << "The view was not built by loadView.";
  textView_->setString(text);
  // A document opens at its beginning: the view scrolls to where the insertion point is.
  textView_->setSelectedRange(appkit::Range{0, 0});
}
