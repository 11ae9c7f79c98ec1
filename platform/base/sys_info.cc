/*
 * Reads the memory size, the kernel release numbers and the machine name from sysconf and uname; a
 * command-line switch can cap the memory figure.
 */
#include "platform/base/sys_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"

namespace base {
namespace {

// This cap applies under enable-low-end-device-mode; it is taken with std::min, so a machine with
// less memory keeps its own smaller figure.
constexpr int64_t kLowEndDeviceMemoryMB = 512;

}  // namespace

int64_t AmountOfPhysicalMemoryMB() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  int64_t megabytes = 0;
  if (pages > 0 && page_size > 0) {
    // The product is taken in 64 bits so it cannot overflow a 32-bit long; for example, 4194304
    // pages of 4096 bytes give 16384 MiB.
    megabytes = static_cast<int64_t>(pages) * static_cast<int64_t>(page_size) / (1024 * 1024);
  }
  // The switch is looked up only once the command line exists, so earlier calls return the
  // uncapped figure.
  if (CommandLine::InitializedForCurrentProcess() &&
      CommandLine::ForCurrentProcess()->HasSwitch("enable-low-end-device-mode")) {
    megabytes = std::min(megabytes, kLowEndDeviceMemoryMB);
  }
  return megabytes;
}

void OperatingSystemVersionNumbers(int32_t* major, int32_t* minor, int32_t* bugfix) {
  CHECK(major && minor && bugfix);
  int32_t* numbers[] = {major, minor, bugfix};
  // Zeroed first, so a failing uname, or a release with fewer numbers, leaves 0 in the rest.
  for (int32_t* number : numbers) *number = 0;
  utsname info;
  if (uname(&info) != 0) return;
  // Numbers run until the first character that is neither a digit nor a point ("-", "+").
  const char* cursor = info.release;
  for (int32_t* number : numbers) {
    // For "5.15", the loop reads 5, skips the point, then reads 15; the cursor then sits on the
    // terminator rather than a point, so bugfix stays 0.
    if (*cursor < '0' || *cursor > '9') break;
    char* end = nullptr;
    long value = std::strtol(cursor, &end, 10);
    *number = static_cast<int32_t>(std::clamp<long>(value, 0, INT32_MAX));
    cursor = end;
    if (*cursor != '.') break;
    ++cursor;
  }
}

std::string OperatingSystemArchitecture() {
  utsname info;
  if (uname(&info) != 0) return std::string();
  return info.machine;
}

bool IsProcessTranslated() { return false; }

}  // namespace base
