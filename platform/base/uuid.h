// Random (version 4) UUIDs as text.
#ifndef PLATFORM_BASE_UUID_H_
#define PLATFORM_BASE_UUID_H_

#include <string>

namespace base {

// A new version-4 UUID in lower-case hex, "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx" with N one of
// 8, 9, a, b.
std::string RandomUuidText();

}  // namespace base

#endif  // PLATFORM_BASE_UUID_H_
