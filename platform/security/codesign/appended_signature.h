// The layout of a single file's signature: the file's own bytes, then the DER signature, then
// a fixed trailer of an eight-byte magic text and the signature's length (64-bit big-endian).
#ifndef PLATFORM_SECURITY_CODESIGN_APPENDED_SIGNATURE_H_
#define PLATFORM_SECURITY_CODESIGN_APPENDED_SIGNATURE_H_

#include <string>
#include <string_view>

namespace security {

inline constexpr std::string_view kAppendedSignatureMagic = "KvCodSig";
inline constexpr size_t kAppendedSignatureTrailerLength = 16;

// The trailer that follows a signature of |signature_length| bytes.
std::string AppendedSignatureTrailer(size_t signature_length);

enum class AppendedSignature { kNone, kMalformed, kFound };

// Splits |file| into the signed |content| and its |signature| when it ends with a trailer.
// kMalformed: a trailer whose length does not fit the file.
AppendedSignature SplitAppendedSignature(std::string_view file, std::string_view* content,
                                         std::string_view* signature);

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_APPENDED_SIGNATURE_H_
