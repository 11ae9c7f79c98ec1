// What the window layer's tests share: a fixture with an exit-callback manager, the thread's
// main loop and a fresh application for each test, and the folder for the pictures they write.
#ifndef PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_
#define PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/base/at_exit.h"
#include "platform/base/main_loop.h"

#include <QAccessible>
#include <QColor>
#include <QImage>
#include <QRect>

#include <QWidget>

namespace appkit {

class AppKitTest : public testing::Test {
 protected:
  AppKitTest();
  ~AppKitTest() override;

  Application* application() const { return Application::sharedApplication(); }
  // Lets the toolkit handle what is pending (show, paint, move events).
  void ProcessEvents();

 private:
  base::AtExitManager exit_manager_;
  std::unique_ptr<base::MainLoop> loop_;
};

// The fixture of tests that put controls into one titled window of |frame|.
class WindowTest : public AppKitTest {
 protected:
  explicit WindowTest(const Rect& frame) : window_(frame, kWindowStyleMaskTitled) {}

  // Adds a |T| made of |args| to the window's content view.
  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    return static_cast<T*>(
        window_.contentView()->addSubview(std::make_unique<T>(std::forward<Args>(args)...)));
  }

  Window window_;
};

// Writes a picture of |widget| to the artefacts folder as |name|.png; its path.
std::filesystem::path WritePicture(QWidget* widget, const std::string& name);

// The contrast ratio of two opaque colours, as WCAG 2 defines it (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

// What a person sees in |area| of |picture|: the commonest colour is what lies behind, and the
// colour that stands out most from it is the text or line drawn there.
struct AreaContrast {
  QColor background;
  QColor foreground;
  double ratio = 1;
};
AreaContrast MeasureContrast(const QImage& picture, const QRect& area);

// A node of the accessibility tree as a screen reader reads it.
struct AccessibleNode {
  QAccessible::Role role = QAccessible::NoRole;
  std::string name;
  // The text of a label or a text view.
  std::string text;
  bool busy = false;
  bool has_value = false;
  double value = 0;
  double maximum = 0;
};
// The nodes under |root| (an object, or its interface), depth first, as a screen reader gets
// them (hidden ones too, if the tree lists them).
std::vector<AccessibleNode> AccessibleTree(QObject* root);
std::vector<AccessibleNode> AccessibleTree(QAccessibleInterface* root);
// The node of |role| named |name|, or null.
const AccessibleNode* FindAccessible(const std::vector<AccessibleNode>& nodes,
                                     QAccessible::Role role, const std::string& name);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_
