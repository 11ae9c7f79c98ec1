// Power assertions: while one is held the machine should not go to sleep when idle. This layer
// keeps a process-wide registry of the assertions held, which tests can read; it cannot promise
// that the machine stays awake, since no system power manager is asked.
#ifndef PLATFORM_FOUNDATION_NET_POWER_ASSERTION_H_
#define PLATFORM_FOUNDATION_NET_POWER_ASSERTION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace foundation {

using IOPMAssertionID = uint32_t;
using IOPMAssertionLevel = uint32_t;
using IOReturn = int;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnBadArgument = -536870206;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
inline constexpr char kIOPMAssertionTypeNoIdleSleep[] = "NoIdleSleepAssertion";

// Takes an assertion of |type| at |level| named |name|; its id (never 0) goes to |id|.
IOReturn IOPMAssertionCreateWithName(const std::string& type, IOPMAssertionLevel level,
                                     const std::string& name, IOPMAssertionID* id);
// Releases the assertion |id|; kIOReturnBadArgument when no such assertion is held.
IOReturn IOPMAssertionRelease(IOPMAssertionID id);

// One held assertion, as the registry knows it.
struct PowerAssertion {
  IOPMAssertionID id;
  std::string type;
  IOPMAssertionLevel level;
  std::string name;
};

// The assertions held now, oldest first.
std::vector<PowerAssertion> HeldPowerAssertions();

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_POWER_ASSERTION_H_
