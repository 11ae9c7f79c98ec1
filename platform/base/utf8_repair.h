// Making text from outside (arguments, paths, server replies) valid UTF-8 before it goes into
// output that must be UTF-8, such as a JSON report or an Avro string.
#ifndef PLATFORM_BASE_UTF8_REPAIR_H_
#define PLATFORM_BASE_UTF8_REPAIR_H_

#include <string>
#include <string_view>

namespace base {

// |text| with every ill-formed sequence (stray or missing continuation bytes, overlong forms,
// surrogates, values past U+10FFFF) replaced by U+FFFD, one replacement per maximal ill-formed
// subpart as Unicode recommends. Valid text comes back unchanged.
std::string RepairUTF8(std::string_view text);

}  // namespace base

#endif  // PLATFORM_BASE_UTF8_REPAIR_H_
