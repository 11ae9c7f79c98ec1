// Working copies of the telemetry transport's extra header: the wide-character list the header
// provider fills and its UTF-8 form. Both are plain vectors whose storage a test may watch as it
// is freed, to see that the text was wiped first; WipeHeaderText overwrites a copy with "0"
// characters through volatile writes, which the compiler keeps even though the buffer is freed
// right after. Nothing here stops a copy from being made elsewhere: callers reserve room before
// they fill a list, so that no half-filled buffer is freed by a reallocation.
#ifndef DESKTOP_COMMON_AVRO_STATS_HEADER_TEXT_H_
#define DESKTOP_COMMON_AVRO_STATS_HEADER_TEXT_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace header_text_internal {
// Tells the test observer, if any, about a buffer about to be freed.
void ReportFreed(const void* data, size_t count, size_t element_size);
}  // namespace header_text_internal

// std::allocator, with the test observer told about every buffer before it is freed.
template <typename T>
class HeaderTextAllocator {
 public:
  using value_type = T;

  HeaderTextAllocator() = default;
  template <typename U>
  HeaderTextAllocator(const HeaderTextAllocator<U>&) {}

  T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* data, size_t count) {
    header_text_internal::ReportFreed(data, count, sizeof(T));
    std::allocator<T>().deallocate(data, count);
  }

  template <typename U>
  bool operator==(const HeaderTextAllocator<U>&) const {
    return true;
  }
};

using WideHeaderText = std::vector<wchar_t, HeaderTextAllocator<wchar_t>>;
using Utf8HeaderText = std::vector<char, HeaderTextAllocator<char>>;

// Called with every header-text buffer (|count| elements of |element_size| bytes) just before
// it is freed; tests only, null to stop.
using HeaderTextFreeObserver = void (*)(const void* data, size_t count, size_t element_size);
void SetHeaderTextFreeObserverForTesting(HeaderTextFreeObserver observer);

// Overwrites every element with the character "0", in a way the compiler cannot drop.
void WipeHeaderText(WideHeaderText* text);
void WipeHeaderText(Utf8HeaderText* text);

// Appends the UTF-8 form of |wide| to |utf8|, exactly the room it needs reserved first (so an
// empty |utf8| is filled to its capacity). False (|utf8| unchanged) when |wide| holds a value
// that is no Unicode scalar value.
[[nodiscard]] bool WideToUtf8(const WideHeaderText& wide, Utf8HeaderText* utf8);

#endif  // DESKTOP_COMMON_AVRO_STATS_HEADER_TEXT_H_
