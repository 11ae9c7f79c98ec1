// A private X server (Xvfb) for one test or one demo run. Start() picks a free display number
// (Xvfb's own lock file decides, so two servers never share one), refuses TCP, admits only the
// clients that hold the cookie of its own authority file, and returns once a client holding the
// cookie has been served. Stop() ends the server and checks that neither its process, nor its
// lock file, nor its socket is left; a server that had to be killed has its lock and socket
// removed for it. The server is asked to end with SIGTERM should the thread that started it end
// first (a crashed test), so a lost test does not leave a server running. Neither copied nor
// moved.
#ifndef TESTING_X11_VIRTUAL_DISPLAY_H_
#define TESTING_X11_VIRTUAL_DISPLAY_H_

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/time.h"

namespace x11 {

class VirtualDisplay {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    // The first display number tried; 0 picks one at random among the high numbers.
    int first_number = 0;
    // How long the server may take to serve its first client.
    base::TimeDelta start_limit = base::Seconds(60);
  };

  VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // Stops a running server; the outcome is lost, so call Stop() where it matters.
  ~VirtualDisplay();

  // Starts the server; false with error() set when no server could be started.
  [[nodiscard]] bool Start(const Options& options);
  [[nodiscard]] bool Start() { return Start(Options()); }
  // Ends the server; true when it ended on request and left no process, lock or socket. Also
  // true when nothing runs.
  [[nodiscard]] bool Stop();

  bool running() const { return server_.IsValid() && number_ >= 0; }
  // The display number; -1 while none runs.
  int number() const { return number_; }
  // ":N", the value of DISPLAY.
  std::string name() const { return ":" + std::to_string(number_); }
  // The server's process identifier; -1 while none runs.
  pid_t pid() const { return running() ? server_.Pid() : -1; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The authority file holding the server's cookie.
  std::filesystem::path authority() const { return dir_.GetPath() / "Xauthority"; }
  std::filesystem::path lockFile() const { return LockFileOf(number_); }
  std::filesystem::path socket() const { return SocketOf(number_); }

  // What a client needs to show on this display: DISPLAY, XAUTHORITY, QT_QPA_PLATFORM=xcb (over
  // the offscreen platform the unit tests run with), and LSAN_OPTIONS (ours, if any) with the
  // suppressions of the leaks of the X platform's libraries, so that a sanitizer build's client
  // ends with its own exit code.
  std::map<std::string, std::string> Environment() const;

  // Why the last Start() or Stop() failed.
  const std::string& error() const { return error_; }

  static std::filesystem::path LockFileOf(int number);
  static std::filesystem::path SocketOf(int number);

 private:
  enum class Attempt { kServing, kNumberTaken, kFailed };

  // Runs one server on display |number| and waits until it serves a client.
  Attempt TryNumber(int number, const Options& options);
  // The process identifier that the lock file of |number| names; -1 when none.
  static pid_t LockHolder(int number);
  // Removes the lock and socket of a server of ours on |number| that could not clean up after
  // itself.
  static void RemoveLeftovers(int number);

  base::ScopedTempDir dir_;
  // The secret of the authority file.
  std::string cookie_;
  base::Process server_;
  int number_ = -1;
  int width_ = 0;
  int height_ = 0;
  std::string error_;
};

}  // namespace x11

#endif  // TESTING_X11_VIRTUAL_DISPLAY_H_
