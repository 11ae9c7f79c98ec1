// SHA-256 on OpenSSL's EVP interface.
#include "platform/base/sha2.h"

#include <openssl/evp.h>

#include "platform/base/logging.h"

namespace base {

std::string SHA256HashString(std::string_view input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashing memory cannot fail short of a broken library.
  CHECK(EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) == 1);
  CHECK_EQ(length, 32u);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string HexEncodeLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace base
