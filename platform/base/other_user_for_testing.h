// For tests of what the code does with files and processes of another user: a child process
// that runs as the unprivileged "nobody" account. Only root can start one; tests skip otherwise.
#ifndef PLATFORM_BASE_OTHER_USER_FOR_TESTING_H_
#define PLATFORM_BASE_OTHER_USER_FOR_TESTING_H_

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>

namespace base {

inline constexpr uid_t kOtherUserId = 65534;
inline constexpr gid_t kOtherGroupId = 65534;

// Forks a child that drops to the other user and exits with the result of |body|; the child's
// process identifier, or -1. |body| runs in a forked copy of a possibly threaded process: it
// may make system calls and allocate (the C library's allocator survives a fork), but must not
// log or take any other lock.
inline pid_t ForkAsOtherUser(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setresgid(kOtherGroupId, kOtherGroupId, kOtherGroupId) != 0 ||
      setresuid(kOtherUserId, kOtherUserId, kOtherUserId) != 0) {
    _exit(127);
  }
  _exit(body());
}

}  // namespace base

#endif  // PLATFORM_BASE_OTHER_USER_FOR_TESTING_H_
