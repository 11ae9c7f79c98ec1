// Base64 with the standard alphabet and "=" padding. The decoder is strict: it accepts only
// text that the encoder could have produced, so whitespace, line breaks, a missing or misplaced
// "=", and characters outside the alphabet are all refused.
#ifndef PLATFORM_BASE_BASE64_H_
#define PLATFORM_BASE_BASE64_H_

#include <string>
#include <string_view>

namespace base {

// The Base64 text of |input|, padded to a multiple of 4 characters.
std::string Base64Encode(std::string_view input);

// Decodes |input| into |*output|. On failure returns false and leaves |*output| as it was.
[[nodiscard]] bool Base64Decode(std::string_view input, std::string* output);

}  // namespace base

#endif  // PLATFORM_BASE_BASE64_H_
