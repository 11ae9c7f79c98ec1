// Header-text buffers: the free observer, the wipe and the UTF-8 conversion.
#include "desktop/common/avro_stats/header_text.h"

#include <atomic>

namespace {

// Loaded and stored atomically, so a test can set or clear the observer while other threads free
// header buffers. Null means no one is told.
std::atomic<HeaderTextFreeObserver> g_free_observer{nullptr};

template <typename Char>
void FillWithZeroDigits(std::vector<Char, HeaderTextAllocator<Char>>* text) {
  // Writes through a volatile pointer keep the compiler from dropping stores to a buffer that is
  // freed right after. Only the first size() elements are overwritten, not the spare capacity.
  volatile Char* data = text->data();
  for (size_t i = 0; i < text->size(); ++i) data[i] = static_cast<Char>('0');
}

}  // namespace

namespace header_text_internal {

void ReportFreed(const void* data, size_t count, size_t element_size) {
  if (HeaderTextFreeObserver observer = g_free_observer.load()) {
    observer(data, count, element_size);
  }
}

}  // namespace header_text_internal

void SetHeaderTextFreeObserverForTesting(HeaderTextFreeObserver observer) {
  g_free_observer.store(observer);
}

void WipeHeaderText(WideHeaderText* text) { FillWithZeroDigits(text); }

void WipeHeaderText(Utf8HeaderText* text) { FillWithZeroDigits(text); }

// Works in two passes. The first checks every value and sums the byte count, so a rejected input
// appends nothing and a single reserve gives exactly the room needed.
bool WideToUtf8(const WideHeaderText& wide, Utf8HeaderText* utf8) {
  size_t length = 0;
  for (wchar_t c : wide) {
    const auto code = static_cast<uint32_t>(c);
    // The cast to uint32_t also sends a negative signed wchar_t above 0x10FFFF, so it is rejected
    // with the surrogates.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  utf8->reserve(utf8->size() + length);
  for (wchar_t c : wide) {
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x80) {
      utf8->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      // Example: U+00E9 (233) gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
      utf8->push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      utf8->push_back(static_cast<char>(0xE0 | (code >> 12)));
      utf8->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8->push_back(static_cast<char>(0xF0 | (code >> 18)));
      utf8->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return true;
}
