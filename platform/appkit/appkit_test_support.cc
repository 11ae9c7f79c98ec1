// The window layer's test fixture.
#include "platform/appkit/appkit_test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QWidget>


namespace appkit {

AppKitTest::AppKitTest() : loop_(std::make_unique<base::MainLoop>()) {
  Application::sharedApplication();
}

AppKitTest::~AppKitTest() {
  // Window-system events still queued (a cursor move, say) must not reach the next test's
  // application.
  ProcessEvents();
  Application::destroySharedApplication();
  loop_.reset();
}

void AppKitTest::ProcessEvents() {
  if (!QCoreApplication::instance()) return;
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::filesystem::path WritePicture(QWidget* widget, const std::string& name) {
  const std::filesystem::path folder = APPKIT_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / (name + ".png");
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()), "PNG")) << path;
  return path;
}

}  // namespace appkit
