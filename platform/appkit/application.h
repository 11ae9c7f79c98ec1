// Application: the process's one application object. It owns the toolkit's application and
// runs the toolkit's loop and the thread's base::MainLoop as one, keeps the windows and the
// objects of the interface files it loaded, and ends the run through its delegate's answer.
//
// ApplicationMain is the graphical program's main routine: it loads the main interface file that
// the main bundle's Info.plist names ("NSMainNibFile"), connects it, shows the windows marked
// visible at launch and runs until the application terminates.
#ifndef PLATFORM_APPKIT_APPLICATION_H_
#define PLATFORM_APPKIT_APPLICATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/object.h"
#include "platform/appkit/style.h"

namespace appkit {

class Application;
class InterfaceObjects;
class Menu;
class QtApplicationState;
class Window;

// The delegate's answer to a termination request.
enum class TerminateReply { kTerminateCancel = 0, kTerminateNow = 1, kTerminateLater = 2 };

// The kinds of attention request: the informational one bounces once.
enum class RequestUserAttentionType { kCriticalRequest = 0, kInformationalRequest = 10 };

class ApplicationDelegate {
 public:
  // Asked by terminate: whether to end now, not at all, or later (see
  // replyToApplicationShouldTerminate).
  virtual TerminateReply applicationShouldTerminate(Application* sender);
  // Asked when the user closed the last visible window: whether the application then ends.
  virtual bool applicationShouldTerminateAfterLastWindowClosed(Application* sender);

 protected:
  virtual ~ApplicationDelegate() = default;
};

class Application : public Object {
 public:
  ~Application() override;

  // The application object, made on first use on the main thread, whose base::MainLoop must
  // exist by then (the pump is tied to it), as must the base::AtExitManager that destroys it.
  // The toolkit needs a display or QT_QPA_PLATFORM.
  static Application* sharedApplication();
  // The application object if it has been made, else null.
  static Application* sharedApplicationIfExists();
  // Destroys the application object with its windows and interface objects (end of the run).
  static void destroySharedApplication();
  // Whether the toolkit has anywhere to draw: a display (DISPLAY, WAYLAND_DISPLAY) or a chosen
  // platform (QT_QPA_PLATFORM).
  static bool hasDisplay();

  ApplicationDelegate* delegate() const { return delegate_; }
  // The delegate is not owned.
  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  Menu* mainMenu() const { return main_menu_; }
  // The menu is not owned; the main window shows it.
  void setMainMenu(Menu* menu);

  // Asks the delegate whether to end the run. A request while one is pending (later) is ignored;
  // one made before run() is kept, and run() then returns at once.
  void terminate(Object* sender);
  // Ends (true) or keeps (false) the run after a later answer. Callable from any thread: it is
  // handed to the main thread.
  void replyToApplicationShouldTerminate(bool should_terminate);
  // Whether the run has been ended.
  bool isTerminated() const { return terminated_; }

  // Runs the loop until the application terminates.
  void run();
  bool isRunning() const { return running_; }

  // Brings the application's windows to the front, taking the keyboard from other programs.
  void activateIgnoringOtherApps(bool flag);
  // The appearance of every window and control that has none of its own.
  void setAppearance(const Appearance& appearance);
  const Appearance& appearance() const { return appearance_; }
  // Asks for the user's attention (the window's task-bar entry flashes); returns the request's
  // number. The informational kind draws attention once.
  int64_t requestUserAttention(RequestUserAttentionType type);
  // How many attention requests were made.
  int userAttentionRequestCount() const { return attention_requests_; }

  // The window with the keyboard, or null.
  Window* keyWindow() const;
  // The key window, else the visible window last made key.
  Window* mainWindow() const;
  const std::vector<Window*>& windows() const { return windows_; }

  // Keeps the top-level objects of a loaded interface file for the rest of the run.
  void keepInterfaceObjects(std::unique_ptr<InterfaceObjects> objects);

  // How often the loop pump was woken (for tests of an idle loop).
  int loopWakeUpsForTesting() const;

  // Window bookkeeping, called by Window.
  void WindowCreated(Window* window);
  void WindowDestroyed(Window* window);
  void WindowOrderedFront(Window* window);
  void WindowDidClose(Window* window);

 private:
  Application();

  void TerminateNow();

  std::unique_ptr<QtApplicationState> qt_;
  ApplicationDelegate* delegate_ = nullptr;
  Menu* main_menu_ = nullptr;
  Appearance appearance_;
  std::vector<Window*> windows_;
  Window* last_key_window_ = nullptr;
  std::vector<std::unique_ptr<InterfaceObjects>> interfaces_;
  bool running_ = false;
  bool terminated_ = false;
  bool termination_pending_ = false;
  int attention_requests_ = 0;
};

// The graphical program's main routine; the exit code of the run (0 when it terminated, 1 when
// there is no display or the main interface file could not be loaded, with an ERROR line).
// The classes of the interface file's own objects must be registered beforehand.
int ApplicationMain(int argc, char** argv);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_APPLICATION_H_
