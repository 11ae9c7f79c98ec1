// SingleItemPreviewPanel: one text document of the installer bundle (licence agreement, terms of
// service, privacy statement) shown in a transient popover over the main window, at the mouse.
//
// The owner makes a panel for each document link the user clicks and keeps the last one; the
// popover it shows lives while it is shown and only asks the panel, its delegate, whether it may
// be dragged off into a window of its own. Main thread only.
#ifndef DESKTOP_MAC_NET_INSTALLER_SINGLEITEMPREVIEWPANEL_H_
#define DESKTOP_MAC_NET_INSTALLER_SINGLEITEMPREVIEWPANEL_H_

#include <filesystem>
#include <memory>
#include <string>

#include "platform/appkit/popover.h"

class SingleItemPreviewPanel : public appkit::PopoverDelegate,
                               public std::enable_shared_from_this<SingleItemPreviewPanel> {
 public:
  // A panel with the text of the UTF-8 file at |url|; the text is empty when the file is
  // missing, cannot be read or is not valid UTF-8 (an empty path included), and, with an ERROR,
  // when it lies outside the installer bundle once links are resolved or holds over 1 MiB.
  static std::shared_ptr<SingleItemPreviewPanel> initWithURL(const std::filesystem::path& url);

  SingleItemPreviewPanel(const SingleItemPreviewPanel&) = delete;
  SingleItemPreviewPanel& operator=(const SingleItemPreviewPanel&) = delete;
  ~SingleItemPreviewPanel() override;

  const std::string& text() const { return text_; }

  // Shows the text in a popover as large as the main window's content, above the mouse.
  // Returns the popover, which lives while it is shown; none without a main window.
  std::weak_ptr<appkit::Popover> show();

  // appkit::PopoverDelegate:
  bool popoverShouldDetach(appkit::Popover* popover) override;

 private:
  explicit SingleItemPreviewPanel(std::string text);

  std::string text_;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_SINGLEITEMPREVIEWPANEL_H_
