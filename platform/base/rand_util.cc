// Randomness from getrandom(2).
#include "platform/base/rand_util.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/base/logging.h"

namespace base {

void RandBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0 && errno == EINTR)
      continue;
    CHECK(got > 0) << "getrandom failed, errno " << errno;
    p += got;
    n -= static_cast<size_t>(got);
  }
}

uint64_t RandUint64() {
  uint64_t n;
  RandBytes(&n, sizeof(n));
  return n;
}

std::string RandomAlphanumeric(size_t n) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof(kChars) - 1;
  // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every
  // character is equally likely.
  constexpr unsigned kLimit = 256 / kCount * kCount;
  std::string out;
  out.reserve(n);
  unsigned char buffer[64];
  while (out.size() < n) {
    RandBytes(buffer, sizeof(buffer));
    for (unsigned char b : buffer) {
      if (b >= kLimit)
        continue;
      out.push_back(kChars[b % kCount]);
      if (out.size() == n)
        break;
    }
  }
  return out;
}

}  // namespace base
