// Base64 coding, written out because the decoder must refuse what lenient decoders accept.
#include "platform/base/base64.h"

#include <array>
#include <cstdint>

namespace base {

namespace {

// A 6-bit value indexes its character here; kDecodeTable maps back.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1;

// Only the 64 alphabet characters get an index, so '=', whitespace, '-' and '_' all read as
// kInvalid.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table)
    entry = kInvalid;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view input) {
  std::string out;
  // Each started group of 3 bytes takes 4 characters: 4 bytes reserve 8.
  out.reserve((input.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= input.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(input[i]) << 16 | static_cast<uint8_t>(input[i + 1]) << 8 |
                 static_cast<uint8_t>(input[i + 2]);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  size_t rest = input.size() - i;
  // For "f" (0x66), n >> 18 is 25 ('Z') and (n >> 12) & 63 is 32 ('g'), then "==", giving "Zg==".
  if (rest > 0) {
    uint32_t n = static_cast<uint8_t>(input[i]) << 16;
    if (rest == 2)
      n |= static_cast<uint8_t>(input[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool Base64Decode(std::string_view input, std::string* output) {
  if (input.size() % 4 != 0)
    return false;
  size_t padding = 0;
  // Only the final group may hold '='; elsewhere it fails the table lookup.
  if (!input.empty() && input.back() == '=')
    padding = input[input.size() - 2] == '=' ? 2 : 1;
  // Built locally and moved out only at the end, so an early false leaves *output as it was.
  std::string out;
  out.reserve(input.size() / 4 * 3);
  for (size_t i = 0; i < input.size(); i += 4) {
    bool last = i + 4 == input.size();
    // Padded positions add zero bits, keeping 24 bits: "Zg==" gives 25 << 18 | 32 << 12, top byte
    // 0x66.
    size_t data_chars = last ? 4 - padding : 4;
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      int8_t bits = 0;
      if (j < data_chars) {
        bits = kDecodeTable[static_cast<unsigned char>(input[i + j])];
        if (bits == kInvalid)
          return false;
      }
      n = n << 6 | static_cast<uint32_t>(bits);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (data_chars > 2)
      out.push_back(static_cast<char>(n >> 8));
    if (data_chars > 3)
      out.push_back(static_cast<char>(n));
  }
  *output = std::move(out);
  return true;
}

}  // namespace base
