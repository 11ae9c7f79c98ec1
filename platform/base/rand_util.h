// Cryptographically strong random bytes from the kernel (getrandom), and the few shapes of
// random data the system needs. Failure to get randomness is fatal: nothing here falls back to
// a weaker source.
#ifndef PLATFORM_BASE_RAND_UTIL_H_
#define PLATFORM_BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// Fills |out| with |n| random bytes.
void RandBytes(void* out, size_t n);

// A uniformly random 64-bit number.
uint64_t RandUint64();

// |n| characters drawn uniformly from ASCII letters and digits, for unguessable file names.
std::string RandomAlphanumeric(size_t n);

}  // namespace base

#endif  // PLATFORM_BASE_RAND_UTIL_H_
