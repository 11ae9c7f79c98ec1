// What the window layer's tests share: a fixture with an exit-callback manager, the thread's
// main loop and a fresh application for each test, and the folder for the pictures they write.
#ifndef PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_
#define PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/appkit/application.h"
#include "platform/base/at_exit.h"
#include "platform/base/main_loop.h"

class QWidget;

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

// Writes a picture of |widget| to the artefacts folder as |name|.png; its path.
std::filesystem::path WritePicture(QWidget* widget, const std::string& name);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_APPKIT_TEST_SUPPORT_H_
