/*
 * Writes and reads the trailer that ends a file with an appended signature.
 * AppendedSignatureTrailer builds the magic text followed by the length, and
 * SplitAppendedSignature reverses it, returning content and signature as views into the caller's
 * buffer.
 */
#include "platform/security/codesign/appended_signature.h"

#include <cstdint>

namespace security {

std::string AppendedSignatureTrailer(size_t signature_length) {
  std::string trailer(kAppendedSignatureMagic);
  uint64_t length = signature_length;
  // Big-endian, shift 56 first: a length of 300 (0x12C) gives six zero bytes, then 0x01 and 0x2C.
  for (int shift = 56; shift >= 0; shift -= 8)
    trailer.push_back(static_cast<char>((length >> shift) & 0xff));
  return trailer;
}

AppendedSignature SplitAppendedSignature(std::string_view file, std::string_view* content,
                                         std::string_view* signature) {
  if (file.size() < kAppendedSignatureTrailerLength)
    return AppendedSignature::kNone;
  std::string_view trailer = file.substr(file.size() - kAppendedSignatureTrailerLength);
  if (!trailer.starts_with(kAppendedSignatureMagic))
    return AppendedSignature::kNone;
  uint64_t length = 0;
  for (size_t i = kAppendedSignatureMagic.size(); i < trailer.size(); ++i)
    length = (length << 8) | static_cast<unsigned char>(trailer[i]);
  size_t available = file.size() - kAppendedSignatureTrailerLength;
  // With the magic present, a zero length or one longer than the bytes before the trailer is
  // kMalformed rather than kNone.
  if (length == 0 || length > available)
    return AppendedSignature::kMalformed;
  *content = file.substr(0, available - length);
  *signature = file.substr(available - length, length);
  return AppendedSignature::kFound;
}

}  // namespace security
