// The header text, scrambled when the program is compiled and rebuilt on each call.
#include "desktop/common/avro_stats/header_provider.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "build/build_settings.h"

namespace {

// The key of one position: a multiplicative step, folded so that neighbours differ in every bit.
constexpr uint16_t KeyAt(size_t position) {
  const uint32_t step = 0x9E37u * static_cast<uint32_t>(position + 1) + 0x5A3Cu;
  return static_cast<uint16_t>(step ^ (step >> 7));
}

// Runs only in the compiler: the plain text never reaches the binary.
template <size_t N>
consteval std::array<uint16_t, N - 1> Scramble(const char (&text)[N]) {
  std::array<uint16_t, N - 1> scrambled{};
  for (size_t i = 0; i + 1 < N; ++i) {
    scrambled[i] = static_cast<uint16_t>(static_cast<unsigned char>(text[i]) ^ KeyAt(i));
  }
  return scrambled;
}

constexpr std::array kScrambledHeader = Scramble(KELVO_TELEMETRY_HEADER);

}  // namespace

HeaderProvider::~HeaderProvider() = default;

void HeaderProvider::GetHeader(WideHeaderText* text) const {
  const uint16_t* scrambled = kScrambledHeader.data();
  // Hides the table's contents from the optimizer, which could otherwise fold the loop into a
  // constant copy of the plain text.
  asm("" : "+r"(scrambled));
  text->reserve(text->size() + kScrambledHeader.size());
  for (size_t i = 0; i < kScrambledHeader.size(); ++i) {
    text->push_back(static_cast<wchar_t>((scrambled[i] ^ KeyAt(i)) & 0xFF));
  }
}
