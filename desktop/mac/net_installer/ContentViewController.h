// ContentViewController: the view controller of a document popover's content, a read-only text
// in a scroll view that wraps at its width and scrolls vertically.
//
// The controller owns its view; the scroll view inside it owns the text view, so the text view
// lives exactly as long as the controller's view. Main thread only.
#ifndef DESKTOP_MAC_NET_INSTALLER_CONTENTVIEWCONTROLLER_H_
#define DESKTOP_MAC_NET_INSTALLER_CONTENTVIEWCONTROLLER_H_

#include <memory>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view_controller.h"

class ContentViewController : public appkit::ViewController {
 public:
  ContentViewController();
  ~ContentViewController() override;

  // Replaces the whole text, building the view hierarchy first when it is not there yet.
  void setText(const std::string& text);

 protected:
  // A plain view holding the scroll view, which holds the text view.
  void loadView() override;

 private:
  // A new scroll view with |frame| and the scroll view settings.
  std::unique_ptr<appkit::ScrollView> createScrollView(const appkit::Rect& frame);
  void customizeScrollView(appkit::ScrollView* scrollView);
  // A new read-only text view of |size|.
  std::unique_ptr<appkit::TextView> createTextView(const appkit::Size& size);

  // Owned by the scroll view inside the controller's view; null until the view is loaded.
  appkit::TextView* textView_ = nullptr;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_CONTENTVIEWCONTROLLER_H_
