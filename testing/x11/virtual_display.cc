/*
 * Runs a private Xvfb server and tears it down. Start writes a fresh random cookie into an
 * authority file inside a temporary folder, then walks display numbers upward from a random or
 * given first number, launching Xvfb through setpriv for each free one. TryNumber sends the
 * server's output to a file and polls until the lock file names the launched process, its socket
 * exists and a raw X handshake with the cookie succeeds. If the server exits first, TryNumber
 * reads that output to tell a taken number from a real failure. Stop ends the server with SIGTERM,
 * then SIGKILL if needed, removes a lock or socket only when it can be attributed to that server,
 * and deletes the folder. Start must succeed before Environment, which CHECKs that a server runs.
 */
#include "testing/x11/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/rand_util.h"
#include "testing/x11/bounded_tool.h"

namespace x11 {
namespace {

namespace fs = std::filesystem;

// The protocol name sent both in the authority entry and in the handshake; the server only accepts
// a client whose name and cookie match an entry it loaded.
constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr size_t kCookieSize = 16;
// Numbers tried one after the other from the first; the random first number keeps parallel
// tests apart, the lock file settles the rare meeting.
constexpr int kNumbersTried = 32;
// The random first number lies in [100, 9099]: if RandUint64() % 9000 is 4321, the first number is
// 4421 and the numbers tried run from :4421 to :4452.
constexpr int kLowestRandomNumber = 100;
constexpr int kRandomNumbers = 9000;
constexpr base::TimeDelta kPollInterval = base::Milliseconds(20);
constexpr base::TimeDelta kHandshakeLimit = base::Seconds(2);
// How long Stop waits after SIGTERM before it sends SIGKILL.
constexpr base::TimeDelta kStopLimit = base::Seconds(5);
// What Xvfb prints when another server holds the number.
constexpr const char* kNumberTakenMarks[] = {"already active",
                                             "Cannot establish any listening sockets"};

// An authority file entry that any display number matches: family "wild", no address, no
// number. Clients look their display up in it; the server loads every cookie of the file.
std::string AuthorityEntry(const std::string& cookie) {
  // Each field is prefixed with its length as two big-endian bytes: the 18-byte name becomes 0x00
  // 0x12 followed by "MIT-MAGIC-COOKIE-1".
  auto counted = [](const std::string& text) {
    std::string out;
    out.push_back(static_cast<char>(text.size() >> 8));
    out.push_back(static_cast<char>(text.size() & 0xff));
    return out + text;
  };
  // The order is family, address, display number, name, then the raw cookie bytes (not hex), each
  // length-counted except the family.
  return std::string("\xff\xff", 2) + counted("") + counted("") + counted(kCookieName) +
         counted(cookie);
}

// Appends |value| as the little-endian 16-bit number of the X protocol's "l" byte order.
void AppendCard16(std::string* out, size_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>((value >> 8) & 0xff));
}

// Rounds up to a multiple of 4 with NUL bytes, as the setup request needs: the 18-byte name
// becomes 20 bytes, and the 16-byte cookie stays 16.
std::string Padded(std::string text) {
  text.resize((text.size() + 3) / 4 * 4, '\0');
  return text;
}

// Opens an X connection on |socketPath| with |cookie| and reads the first byte of the server's
// answer; true when the server accepted the client. Bounded by |limit|.
bool ServesClientWithCookie(const fs::path& socketPath, const std::string& cookie,
                            base::TimeDelta limit) {
  // The socket is non-blocking, so the only wait is the bounded poll below; read runs only after
  // poll reports data.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps the last byte of sun_path NUL even when the path is truncated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // The setup request is byte order, one unused byte, major and minor version, name length, data
  // length and two unused bytes, followed by the padded name and data: 12 + 20 + 16 = 48 bytes
  // here.
  std::string setup = "l";
  setup.push_back('\0');
  AppendCard16(&setup, 11);  // protocol major version
  AppendCard16(&setup, 0);
  AppendCard16(&setup, std::strlen(kCookieName));
  AppendCard16(&setup, cookie.size());
  // The two unused bytes that close the 12-byte header.
  AppendCard16(&setup, 0);
  setup += Padded(kCookieName) + Padded(cookie);
  bool accepted = false;
  // MSG_NOSIGNAL turns a server that has already closed the socket into a failed send instead of a
  // SIGPIPE that would end the test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(setup.size())) {
    pollfd readable = {fd, POLLIN, 0};
    char status = 0;
    // The first byte of the server's answer is 1 for success, 0 for a refusal such as a wrong
    // cookie, and 2 when more authentication is asked for; only 1 counts as accepted.
    accepted = poll(&readable, 1, static_cast<int>(limit.count() / 1000)) == 1 &&
               read(fd, &status, 1) == 1 && status == 1;
  }
  close(fd);
  return accepted;
}

// A missing or unreadable file yields whatever text the read left, with trailing whitespace
// stripped.
std::string ReadText(const fs::path& path) {
  std::string text;
  (void)base::ReadFileToString(path, &text);
  return WithoutTrailingSpace(std::move(text));
}

}  // namespace

VirtualDisplay::VirtualDisplay() = default;

// The result of Stop is dropped here, so a caller that needs to know whether leftovers were found
// calls Stop itself first.
VirtualDisplay::~VirtualDisplay() { (void)Stop(); }

// Follows Xvfb's naming: number 4421 gives /tmp/.X4421-lock and, below, /tmp/.X11-unix/X4421.
fs::path VirtualDisplay::LockFileOf(int number) {
  return "/tmp/.X" + std::to_string(number) + "-lock";
}

fs::path VirtualDisplay::SocketOf(int number) {
  return "/tmp/.X11-unix/X" + std::to_string(number);
}

pid_t VirtualDisplay::LockHolder(int number) {
  std::string text;
  if (!base::ReadFileToString(LockFileOf(number), &text)) return -1;
  char* end = nullptr;
  // strtol skips the leading blanks in the lock text. A file with no digits, a pid of 0 or less,
  // or no file at all gives -1, which never equals a real pid.
  const long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

std::map<std::string, std::string> VirtualDisplay::Environment() const {
  CHECK(running());
  const char* leakOptions = std::getenv("LSAN_OPTIONS");
  // An existing non-empty LSAN_OPTIONS is kept and the suppressions are appended after a colon, so
  // "detect_leaks=1" becomes "detect_leaks=1:suppressions=" followed by the path.
  const std::string suppressions = std::string("suppressions=") + KELVO_X11_LSAN_SUPPRESSIONS;
  return {
      {"DISPLAY", name()},
      {"XAUTHORITY", authority().string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"LSAN_OPTIONS",
       leakOptions && *leakOptions ? std::string(leakOptions) + ":" + suppressions : suppressions}};
}

bool VirtualDisplay::Start(const Options& options) {
  // Starting twice without Stop aborts, because number_ and server_ would be overwritten while a
  // server still runs.
  CHECK(!running());
  error_.clear();
  // The folder is created only when dir_ holds none, so a valid folder is reused.
  if (!dir_.IsValid() && !dir_.CreateUniqueTempDir("xvfb")) {
    error_ = "cannot create a folder for the X server's authority file";
    return false;
  }
  // A fresh cookie for every Start keeps an old authority file from opening the new server.
  cookie_.resize(kCookieSize);
  base::RandBytes(cookie_.data(), cookie_.size());
  // Mode 0600 keeps the cookie readable only by the owner of the file.
  if (!base::WriteFileAtomically(authority(), AuthorityEntry(cookie_), 0600)) {
    error_ = "cannot write " + authority().string();
    return false;
  }
  // For example, first_number 0 picks a random number, and first_number 42 tries :42 to :73.
  const int first =
      options.first_number > 0
          ? options.first_number
          : kLowestRandomNumber + static_cast<int>(base::RandUint64() % kRandomNumbers);
  for (int number = first; number < first + kNumbersTried; ++number) {
    // A number with a lock or socket present is skipped without launching anything, even if those
    // files are stale.
    if (base::PathExists(LockFileOf(number)) || base::PathExists(SocketOf(number))) continue;
    // kNumberTaken moves on to the next number, while kFailed ends the search with the error_ that
    // TryNumber set.
    switch (TryNumber(number, options)) {
      case Attempt::kServing:
        number_ = number;
        width_ = options.width;
        height_ = options.height;
        return true;
      case Attempt::kNumberTaken:
        continue;
      case Attempt::kFailed:
        return false;
    }
  }
  // error_ still holds Xvfb's output from the last kNumberTaken, or is empty when every number was
  // skipped by the path check.
  error_ = "no free display number from :" + std::to_string(first) +
           " to :" + std::to_string(first + kNumbersTried - 1) +
           (error_.empty() ? "" : "; Xvfb said for the last one: " + error_);
  return false;
}

VirtualDisplay::Attempt VirtualDisplay::TryNumber(int number, const Options& options) {
  // Each number gets its own output file in the folder, truncated on each attempt, so the output
  // read back belongs to this launch only.
  const fs::path errors = dir_.GetPath() / ("Xvfb" + std::to_string(number) + ".err");
  const int errorsFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errorsFd < 0) {
    error_ = "cannot create " + errors.string();
    return Attempt::kFailed;
  }
  // A 24-bit screen, for example "1024x600x24".
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // setpriv asks the kernel to send SIGTERM to the server when this thread ends first; Xvfb
  // removes its lock and socket on SIGTERM.
  const std::vector<std::string> argv = {
      "setpriv",   "--pdeathsig", "TERM",     "Xvfb",  ":" + std::to_string(number),
      "-nolisten", "tcp",         "-noreset", "-auth", authority().string(),
      "-screen",   "0",           screen};
  base::LaunchOptions launch;
  launch.stderr_fd = errorsFd;
  launch.stdout_fd = errorsFd;
  base::Process server = base::Process::Launch(argv, launch);
  // The file is read back later by path, so this copy of the descriptor is not needed once the
  // launch is done.
  close(errorsFd);
  if (!server.IsValid()) {
    error_ = "cannot start Xvfb (setpriv and Xvfb must be installed)";
    return Attempt::kFailed;
  }

  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + options.start_limit;
  while (base::TickClock::Default()->NowTicks() < deadline) {
    int exitCode = 0;
    // A zero timeout only checks whether the server has exited, and reaps it if so, without
    // waiting.
    if (server.WaitForExitWithTimeout(base::TimeDelta::zero(), &exitCode)) {
      const std::string said = ReadText(errors);
      // Either mark means another server holds the number; error_ keeps Xvfb's text so Start can
      // quote it if every number fails.
      for (const char* mark : kNumberTakenMarks) {
        if (said.find(mark) != std::string::npos) {
          error_ = said;
          return Attempt::kNumberTaken;
        }
      }
      error_ = "Xvfb on :" + std::to_string(number) + " ended with exit code " +
               std::to_string(exitCode) + " before serving a client: " + said;
      return Attempt::kFailed;
    }
    // The lock names the server that owns the number: only then is the socket ours to try.
    if (LockHolder(number) == server.Pid() && base::PathExists(SocketOf(number)) &&
        ServesClientWithCookie(SocketOf(number), cookie_, kHandshakeLimit)) {
      // Only a server that passed the handshake moves into server_, which is what makes running()
      // true.
      server_ = std::move(server);
      return Attempt::kServing;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // On timeout the server is killed and reaped before its leftovers are examined.
  server.Terminate(SIGKILL);
  int ignored = 0;
  (void)server.WaitForExit(&ignored);
  // The lock is checked against the pid first, so files that belong to another server are left
  // alone.
  if (LockHolder(number) == server.Pid()) RemoveLeftovers(number);
  error_ = "Xvfb on :" + std::to_string(number) + " did not serve a client within " +
           SecondsText(options.start_limit) + ": " + ReadText(errors);
  return Attempt::kFailed;
}

void VirtualDisplay::RemoveLeftovers(int number) {
  std::error_code ignored;
  fs::remove(SocketOf(number), ignored);
  fs::remove(LockFileOf(number), ignored);
}

bool VirtualDisplay::Stop() {
  // Returns true when no server is held, including after a failed Start, since server_ is set only
  // on kServing.
  if (!server_.IsValid()) return true;
  error_.clear();
  const pid_t pid = server_.Pid();
  int exitCode = 0;
  // A server that has already ended is not signalled; this records the error, and cleanup still
  // runs below.
  if (server_.WaitForExitWithTimeout(base::TimeDelta::zero(), &exitCode)) {
    error_ = "Xvfb on " + name() + " had ended before it was stopped (status " +
             std::to_string(server_.raw_status()) + ")";
  } else {
    // SIGTERM lets Xvfb remove its own lock and socket.
    server_.Terminate(SIGTERM);
    if (!server_.WaitForExitWithTimeout(kStopLimit, &exitCode)) {
      server_.Terminate(SIGKILL);
      (void)server_.WaitForExit(&exitCode);
      error_ = "Xvfb on " + name() + " did not end within " + SecondsText(kStopLimit) +
               " of SIGTERM and was killed";
    }
  }
  // A lock that still names our server, or a socket that no server's lock claims, is ours.
  const pid_t holder = LockHolder(number_);
  // Covers, for example, a killed server whose lock still names its pid, or a lock already gone
  // while the socket remains.
  if (holder == pid || (holder < 0 && base::PathExists(SocketOf(number_)))) {
    if (error_.empty()) error_ = "Xvfb on " + name() + " left its lock file or socket behind";
    // Leftovers always leave error_ non-empty, so Stop returns false whenever it had to clean up.
    error_ += "; removed them";
    RemoveLeftovers(number_);
  }
  // An empty process and number -1 make running() false, so the destructor's Stop returns at once.
  server_ = base::Process();
  number_ = -1;
  // Deleting the folder also removes the authority file and the output files.
  if (!dir_.Delete() && error_.empty()) error_ = "cannot delete " + dir_.GetPath().string();
  return error_.empty();
}

}  // namespace x11
