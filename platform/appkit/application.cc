// The application object on the toolkit's application, and the graphical main routine.
#include "platform/appkit/application.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/appkit/appearance_style.h"
#include "platform/appkit/interface_loader.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/appkit/qt_loop_pump.h"
#include "platform/appkit/window.h"
#include "platform/appkit/window_widget.h"
#include "platform/base/at_exit.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/task_runner.h"
#include "platform/foundation/main_bundle.h"

namespace appkit {
namespace {

// The value gets kInterfaceFileExtension appended when it is looked up in the bundle.
constexpr char kMainInterfaceKey[] = "NSMainNibFile";
constexpr char kInterfaceFileExtension[] = "json";
constexpr char kNoDisplayMessage[] =
    "The graphical installer needs a display: neither DISPLAY nor WAYLAND_DISPLAY nor "
    "QT_QPA_PLATFORM is set";
constexpr char kNoMainInterfaceMessage[] =
    "The installer bundle's Info.plist names no main interface file (NSMainNibFile)";
constexpr char kMissingInterfaceMessage[] = "Main interface file not found in the bundle: ";
constexpr char kToolkitPrefix[] = "Qt: ";
// How long an informational request draws attention.
constexpr int kInformationalAttentionMillis = 1000;

// Set only by sharedApplication and cleared only by destroySharedApplication.
Application* g_application = nullptr;

// The application's node in the accessibility tree: the toolkit's windows, then the shown
// popovers, which the toolkit leaves out with its other popup windows (its menus, read through
// the menu bar), so that a screen reader finds the document a popover holds.
class ApplicationAccessible : public QAccessibleApplication {
 public:
  static QAccessibleInterface* Factory(const QString&, QObject* object) {
    // Answers only for the toolkit's application object; for any other object it returns null,
    // leaving that object to the toolkit's other factories.
    return object == qApp ? new ApplicationAccessible() : nullptr;
  }

  // Popovers come after the toolkit's own children. With 2 windows and 1 shown popover, childCount
  // is 3 and child(2) is the popover.
  int childCount() const override {
    return QAccessibleApplication::childCount() +
           static_cast<int>(Popover::shownPopupWindows().size());
  }

  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleApplication::childCount();
    if (index < own) return QAccessibleApplication::child(index);
    const std::vector<QWidget*> popovers = Popover::shownPopupWindows();
    const size_t at = static_cast<size_t>(index - own);
    // The popover list is fetched afresh on each call, so an index past the popovers shown now
    // yields null.
    return at < popovers.size() ? QAccessible::queryAccessibleInterface(popovers[at]) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    const int own = QAccessibleApplication::indexOfChild(child);
    // Only a child the base class does not know is looked for among the popovers. This is the
    // inverse of child(): the popover's position plus the toolkit's own count.
    if (own >= 0 || !child) return own;
    const std::vector<QWidget*> popovers = Popover::shownPopupWindows();
    const auto it = std::find(popovers.begin(), popovers.end(), child->object());
    return it == popovers.end()
               ? -1
               : QAccessibleApplication::childCount() + static_cast<int>(it - popovers.begin());
  }
};

bool EnvironmentSet(const char* name) {
  const char* value = getenv(name);
  // An empty value counts as unset, the same as a missing one.
  return value && *value;
}

}  // namespace

// The toolkit's own messages go to the program's log rather than to standard error, which
// carries only the log's ERROR and FATAL lines.
void LogToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Fatal messages go to FATAL and critical ones to ERROR; debug, info and warning messages appear
  // only at verbose level 1.
  switch (type) {
    case QtFatalMsg:
      LOG(FATAL) << kToolkitPrefix << message.toStdString();
      break;
    case QtCriticalMsg:
      LOG(ERROR) << kToolkitPrefix << message.toStdString();
      break;
    default:
      VLOG(1) << kToolkitPrefix << message.toStdString();
      break;
  }
}

// The toolkit's side of the application: its application object, with the program name as
// its only argument (the installer's switches are not the toolkit's), and the loop pump.
class QtApplicationState {
 public:
  // Members are built in declaration order: the handler first, so messages from the application's
  // construction reach the log, then the accessibility factory, then the application itself.
  // Reordering the fields changes this.
  QtApplicationState()
      : previous_handler_(qInstallMessageHandler(LogToolkitMessage)),
        accessibility_(InstallAccessibility()),
        application_(argc_, argv_) {
    QApplication::setStyle(new AppearanceStyle());
    QApplication::setFont(ToQFont(Font()));
    // Closing the last window ends the run only through the delegate's answer.
    QApplication::setQuitOnLastWindowClosed(false);
    CHECK(base::MainLoop::Current()) << "The application needs the thread's main loop.";
    // main_runner_ remembers the loop's task runner, so replyToApplicationShouldTerminate can post
    // a reply from another thread back to this one.
    pump_ = std::make_unique<QtLoopPump>(base::MainLoop::Current());
    main_runner_ = base::MainLoop::Current()->task_runner();
  }

  ~QtApplicationState() {
    // The pump goes before the toolkit application, a member destroyed after this body, and before
    // the previous handler is restored.
    pump_.reset();
    qInstallMessageHandler(previous_handler_);
  }

  QtLoopPump* pump() const { return pump_.get(); }
  const std::shared_ptr<base::TaskRunner>& main_runner() const { return main_runner_; }

 private:
  // Static, because the toolkit's application keeps the argc reference and argv it was given, so
  // they must outlive it.
  static inline char program_[] = "KelvoInstaller";
  static inline char* argv_[] = {program_, nullptr};
  static inline int argc_ = 1;

  // The application's node may be made with the toolkit's application, so its factory comes
  // first; the toolkit forgets its factories when an application ends.
  static bool InstallAccessibility() {
    QAccessible::installFactory(&ApplicationAccessible::Factory);
    return true;
  }

  QtMessageHandler previous_handler_;
  // Holds no information; it exists so that installing the factory runs as an initialiser between
  // the handler and the application.
  bool accessibility_;
  QApplication application_;
  std::unique_ptr<QtLoopPump> pump_;
  std::shared_ptr<base::TaskRunner> main_runner_;
};

TerminateReply ApplicationDelegate::applicationShouldTerminate(Application*) {
  return TerminateReply::kTerminateNow;
}

bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed(Application*) {
  return false;
}

// qt_ is initialised first, so the toolkit's application exists before the palette is set. The
// kAqua lookup is dereferenced without a check.
Application::Application()
    : qt_(std::make_unique<QtApplicationState>()),
      appearance_(*Appearance::appearanceNamed(Appearance::kAqua)) {
  QApplication::setPalette(PaletteFor(appearance_));
}

Application::~Application() = default;

// static
Application* Application::sharedApplication() {
  if (!g_application) {
    // The exit callback is registered only once, on the call that makes the object.
    g_application = new Application();
    // The toolkit's application must go before the program's static destructors run.
    base::AtExitManager::RegisterCallback([] { destroySharedApplication(); });
  }
  return g_application;
}

// static
Application* Application::sharedApplicationIfExists() { return g_application; }

// static
void Application::destroySharedApplication() {
  if (!g_application) return;
  Popover::closeAll();
  // The interface objects (delegates, windows) go while the application they use still exists.
  std::vector<std::unique_ptr<InterfaceObjects>> interfaces = std::move(g_application->interfaces_);
  interfaces.clear();
  delete g_application;
  // A later sharedApplication makes a fresh object, and the exit callback becomes a no-op.
  g_application = nullptr;
}

// static
bool Application::hasDisplay() {
  return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
         EnvironmentSet("QT_QPA_PLATFORM");
}

void Application::setMainMenu(Menu* menu) { main_menu_ = menu; }

void Application::terminate(Object*) {
  // Ignored once terminated, or while a later answer is pending. Without a delegate, the run ends
  // at once.
  if (terminated_ || termination_pending_) return;
  const TerminateReply reply =
      delegate_ ? delegate_->applicationShouldTerminate(this) : TerminateReply::kTerminateNow;
  switch (reply) {
    case TerminateReply::kTerminateNow:
      TerminateNow();
      return;
    case TerminateReply::kTerminateCancel:
      return;
    case TerminateReply::kTerminateLater:
      // Stays pending until replyToApplicationShouldTerminate.
      termination_pending_ = true;
      return;
  }
}

void Application::replyToApplicationShouldTerminate(bool should_terminate) {
  // Off the main sequence, the reply is reposted to the main runner. The task looks the
  // application up again, so a reply that arrives after the object is gone is dropped.
  if (!qt_->main_runner()->RunsTasksInCurrentSequence()) {
    qt_->main_runner()->PostTask(FROM_HERE, [should_terminate] {
      if (Application* application = sharedApplicationIfExists())
        application->replyToApplicationShouldTerminate(should_terminate);
    });
    return;
  }
  // A reply with nothing pending is ignored. A false reply clears the pending flag, so the next
  // terminate asks the delegate again.
  if (!termination_pending_) return;
  termination_pending_ = false;
  if (should_terminate) TerminateNow();
}

void Application::TerminateNow() {
  terminated_ = true;
  // Before run(), only terminated_ is set, and run() then returns at once. During the run, this
  // leaves the toolkit's loop.
  if (running_) QApplication::exit(0);
}

void Application::run() {
  if (terminated_) return;
  running_ = true;
  QApplication::exec();
  running_ = false;
}

void Application::activateIgnoringOtherApps(bool) {
  Window* window = mainWindow();
  // Nothing happens unless a main window exists and is visible.
  if (!window || !window->isVisible()) return;
  window->qtWidget()->raise();
  window->qtWidget()->activateWindow();
}

void Application::setAppearance(const Appearance& appearance) {
  appearance_ = appearance;
  QApplication::setPalette(PaletteFor(appearance));
}

int64_t Application::requestUserAttention(RequestUserAttentionType type) {
  ++attention_requests_;
  Window* window = mainWindow();
  if (window) {
    // Informational requests flash for 1000 ms; critical ones pass 0, which the toolkit takes as
    // no time limit.
    QApplication::alert(window->qtWidget(), type == RequestUserAttentionType::kInformationalRequest
                                                ? kInformationalAttentionMillis
                                                : 0);
  }
  // The count doubles as the request's number, so the first request returns 1.
  return attention_requests_;
}

Window* Application::keyWindow() const {
  return WindowWidget::WindowOf(QApplication::activeWindow());
}

Window* Application::mainWindow() const {
  if (Window* key = keyWindow()) return key;
  // WindowDestroyed clears last_key_window_, so this never returns a destroyed window.
  if (last_key_window_ && last_key_window_->isVisible()) return last_key_window_;
  return nullptr;
}

void Application::keepInterfaceObjects(std::unique_ptr<InterfaceObjects> objects) {
  interfaces_.push_back(std::move(objects));
}

int Application::loopWakeUpsForTesting() const { return qt_->pump()->wakeUpsForTesting(); }

void Application::WindowCreated(Window* window) { windows_.push_back(window); }

void Application::WindowDestroyed(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (last_key_window_ == window) last_key_window_ = nullptr;
}

void Application::WindowOrderedFront(Window* window) { last_key_window_ = window; }

void Application::WindowDidClose(Window* closed) {
  // The closed window is still on the screen until its close event is over.
  const bool any_visible =
      std::any_of(windows_.begin(), windows_.end(),
                  [closed](Window* window) { return window != closed && window->isVisible(); });
  if (any_visible || !delegate_) return;
  if (delegate_->applicationShouldTerminateAfterLastWindowClosed(this)) terminate(this);
}

int ApplicationMain(int, char**) {
  if (!Application::hasDisplay()) {
    LOG(ERROR) << kNoDisplayMessage;
    return 1;
  }
  std::unique_ptr<base::MainLoop> own_loop;
  // A loop is made only if the thread has none. It is released at return, after
  // destroySharedApplication, so the pump's loop outlives the application.
  if (!base::MainLoop::Current()) own_loop = std::make_unique<base::MainLoop>();
  Application* application = Application::sharedApplication();

  std::shared_ptr<const foundation::Bundle> bundle = foundation::MainBundle();
  const foundation::PlistValue* name = bundle->objectForInfoDictionaryKey(kMainInterfaceKey);
  int exit_code = 0;
  // A missing key, a value that is not a string and an empty string all give the same error.
  if (!name || !name->GetIfString() || name->GetIfString()->empty()) {
    LOG(ERROR) << kNoMainInterfaceMessage;
    exit_code = 1;
  } else {
    const std::string path = bundle->pathForResource(*name->GetIfString(), kInterfaceFileExtension);
    std::string error;
    std::unique_ptr<InterfaceObjects> objects;
    // An empty path means the bundle has no such resource.
    if (path.empty()) {
      error = kMissingInterfaceMessage + *name->GetIfString() + "." + kInterfaceFileExtension;
    } else {
      objects = LoadInterfaceFile(path, application, ClassRegistry::shared(), &error);
    }
    if (!objects) {
      LOG(ERROR) << error;
      exit_code = 1;
    } else {
      InterfaceObjects* loaded = objects.get();
      // The application takes ownership before any window is shown; loaded stays valid because the
      // application holds the object.
      application->keepInterfaceObjects(std::move(objects));
      loaded->showWindowsVisibleAtLaunch();
      application->run();
    }
  }
  // Reached on every path, including failures.
  Application::destroySharedApplication();
  return exit_code;
}

}  // namespace appkit
