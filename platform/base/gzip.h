// Decompression of one gzip member held in memory. The size the member's trailer announces is
// only a hint for the first allocation: the output never grows beyond the caller's cap, so a
// small hostile input cannot make it allocate without end.
#ifndef PLATFORM_BASE_GZIP_H_
#define PLATFORM_BASE_GZIP_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Replaces |*output| with the decompression of |compressed|; false (and |*output| empty) when
// the data are not exactly one complete gzip member, fail its checks, or decompress to more
// than |max_output_size| bytes.
[[nodiscard]] bool GunzipString(std::string_view compressed, size_t max_output_size,
                                std::string* output);

}  // namespace base

#endif  // PLATFORM_BASE_GZIP_H_
