// What the system tells about the machine and the running OS, for the platform description of
// update requests and statistics. Every function may be called from any thread.
#ifndef PLATFORM_BASE_SYS_INFO_H_
#define PLATFORM_BASE_SYS_INFO_H_

#include <cstdint>
#include <string>

namespace base {

// Physical memory in MiB; at most 512 when the process command line has the switch
// "enable-low-end-device-mode". 0 when the system does not tell.
int64_t AmountOfPhysicalMemoryMB();

// The first three numbers of the kernel release ("6.1.0-18-amd64" gives 6, 1, 0); missing
// numbers are 0.
void OperatingSystemVersionNumbers(int32_t* major, int32_t* minor, int32_t* bugfix);

// The machine the kernel runs on, e.g. "x86_64"; empty when the system does not tell.
std::string OperatingSystemArchitecture();

// Whether the process runs under binary translation; never on this platform.
bool IsProcessTranslated();

}  // namespace base

#endif  // PLATFORM_BASE_SYS_INFO_H_
