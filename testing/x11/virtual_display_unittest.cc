// The private X server: its number, lock, socket and cookie, and that nothing of it outlives
// Stop(), also when it died on its own.
#include "testing/x11/virtual_display.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base/file_util.h"
#include "platform/base/time.h"
#include "testing/x11/bounded_tool.h"

namespace x11 {
namespace {

// The bound on each xdotool run and on the wait for the killed server.
constexpr base::TimeDelta kLimit = base::Seconds(60);

// Skips instead of failing where Xvfb or setpriv cannot run. The bare if works as a statement in a
// test body.
#define START_OR_SKIP(display, ...)                                  \
  if (!(display).Start(__VA_ARGS__)) {                               \
    GTEST_SKIP() << "Xvfb cannot start here: " << (display).error(); \
  }

// What a client holding |environment| learns of the screen, by xdotool.
ToolResult ScreenSize(const std::map<std::string, std::string>& environment) {
  // Succeeds only when the server admits the client, so it probes the cookie as well as the screen
  // size.
  return RunTool({"xdotool", "getdisplaygeometry"}, environment, kLimit);
}

bool AcceptsTcp(int number) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // X listens for TCP on port 6000 plus the display number: display 4421 would be port 10421.
  address.sin_port = htons(static_cast<uint16_t>(6000 + number));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket failed, connect on -1 fails as well, so the answer is false.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Whether |pid| has ended but is not reaped yet.
bool IsZombie(pid_t pid) {
  std::string stat;
  // A reaped process has no /proc entry, so it is not a zombie.
  if (!base::ReadFileToString("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  // The process name sits in parentheses and may itself contain ')', so the last one is searched;
  // the state letter is two characters after it: in "1234 (Xvfb) Z 1", ')' is at 10 and 'Z' at 12.
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

TEST(VirtualDisplayTest, ServesOnlyItsCookieHoldersAndLeavesNothingWhenStopped) {
  VirtualDisplay display;
  START_OR_SKIP(display, VirtualDisplay::Options{.width = 1024, .height = 600});
  const int number = display.number();
  const pid_t pid = display.pid();
  std::string lock;
  ASSERT_TRUE(base::ReadFileToString(display.lockFile(), &lock));
  // atoi skips the blanks before the pid in the lock text.
  EXPECT_EQ(std::atoi(lock.c_str()), pid);
  EXPECT_TRUE(base::PathExists(display.socket()));
  EXPECT_EQ(display.Environment().at("DISPLAY"), ":" + std::to_string(number));
  EXPECT_EQ(display.Environment().at("QT_QPA_PLATFORM"), "xcb");
  const std::string leakOptions = display.Environment().at("LSAN_OPTIONS");
  ASSERT_EQ(leakOptions.rfind("suppressions=", 0), 0u) << leakOptions;
  // The text after the first '=' is the suppressions path, which must exist.
  EXPECT_TRUE(base::PathExists(leakOptions.substr(leakOptions.find('=') + 1))) << leakOptions;

  const ToolResult served = ScreenSize(display.Environment());
  EXPECT_TRUE(served.succeeded()) << served.err;
  // xdotool prints width and height separated by a space, matching the 1024x600 that was asked
  // for.
  EXPECT_EQ(served.out, "1024 600\n");
  std::map<std::string, std::string> stranger = display.Environment();
  // An empty authority file offers no cookie, so the server must refuse this client.
  stranger["XAUTHORITY"] = "/dev/null";
  EXPECT_FALSE(ScreenSize(stranger).succeeded()) << "a client without the cookie was served";
  // Xvfb was started with -nolisten tcp, so nothing may answer on port 6000+N.
  EXPECT_FALSE(AcceptsTcp(number));

  EXPECT_TRUE(display.Stop()) << display.error();
  EXPECT_FALSE(display.running());
  // Signal 0 only checks that the pid exists; Stop has reaped the server, so not even a zombie
  // remains.
  EXPECT_NE(kill(pid, 0), 0) << "the server still runs";
  EXPECT_FALSE(base::PathExists(VirtualDisplay::LockFileOf(number)));
  EXPECT_FALSE(base::PathExists(VirtualDisplay::SocketOf(number)));
}

TEST(VirtualDisplayTest, SecondServerTakesAnotherNumberAndLeavesTheFirstAlone) {
  VirtualDisplay first;
  START_OR_SKIP(first);
  VirtualDisplay second;
  // The first server's lock and socket make Start skip that number, so the second server lands on
  // a later one.
  ASSERT_TRUE(second.Start(VirtualDisplay::Options{.first_number = first.number()}))
      << second.error();
  EXPECT_NE(second.number(), first.number());
  EXPECT_TRUE(ScreenSize(first.Environment()).succeeded());
  EXPECT_TRUE(ScreenSize(second.Environment()).succeeded());
  // Each cookie opens its own server only.
  std::map<std::string, std::string> crossed = first.Environment();
  // The first server's DISPLAY with the second server's cookie.
  crossed["XAUTHORITY"] = second.authority().string();
  EXPECT_FALSE(ScreenSize(crossed).succeeded()) << "a server took another server's cookie";
  EXPECT_TRUE(second.Stop()) << second.error();
  // Stop must touch only the second server's files, since its lock names a different pid.
  EXPECT_TRUE(ScreenSize(first.Environment()).succeeded()) << "stopping the second hurt the first";
  EXPECT_TRUE(base::PathExists(first.socket()));
  EXPECT_TRUE(first.Stop()) << first.error();
}

TEST(VirtualDisplayTest, StopRemovesWhatAKilledServerLeft) {
  VirtualDisplay display;
  START_OR_SKIP(display);
  const int number = display.number();
  // SIGKILL gives Xvfb no chance to remove its lock and socket.
  ASSERT_EQ(kill(display.pid(), SIGKILL), 0);
  // Killed, the server could not remove its lock and socket. Waits until it is a zombie
  // (VirtualDisplay reaps it) so that Stop() finds it ended.
  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + kLimit;
  while (!IsZombie(display.pid()) && base::TickClock::Default()->NowTicks() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(IsZombie(display.pid()));
  EXPECT_TRUE(base::PathExists(display.lockFile()));
  // Stop reports failure because the server ended on its own. The lock still names the dead pid,
  // so Stop removes it and the socket, which the checks below confirm.
  EXPECT_FALSE(display.Stop());
  EXPECT_NE(display.error().find("had ended before it was stopped"), std::string::npos)
      << display.error();
  EXPECT_FALSE(base::PathExists(VirtualDisplay::LockFileOf(number)));
  EXPECT_FALSE(base::PathExists(VirtualDisplay::SocketOf(number)));
}

}  // namespace
}  // namespace x11
