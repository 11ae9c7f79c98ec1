// SHA-256 digests through OpenSSL, and the lower-case hex text used to show them.
#ifndef PLATFORM_BASE_SHA2_H_
#define PLATFORM_BASE_SHA2_H_

#include <string>
#include <string_view>

namespace base {

// The 32 raw bytes of the SHA-256 digest of |input|.
std::string SHA256HashString(std::string_view input);

// Two lower-case hex digits per byte of |bytes|.
std::string HexEncodeLower(std::string_view bytes);

}  // namespace base

#endif  // PLATFORM_BASE_SHA2_H_
