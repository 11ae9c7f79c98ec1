// Property lists made to break a reader, for tests: nested far deeper than any real file, or a
// small binary file whose shared objects expand to an enormous tree.
#ifndef PLATFORM_FOUNDATION_HOSTILE_PROPERTY_LISTS_FOR_TESTING_H_
#define PLATFORM_FOUNDATION_HOSTILE_PROPERTY_LISTS_FOR_TESTING_H_

#include <cstdint>
#include <string>

namespace foundation {

// An XML property list of |levels| arrays, each inside the one before.
inline std::string DeepXmlPropertyList(size_t levels) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  xml.reserve(xml.size() + levels * 15 + 20);
  for (size_t i = 0; i < levels; ++i) xml += "<array>";
  xml += "<true/>";
  for (size_t i = 0; i < levels; ++i) xml += "</array>";
  return xml + "</plist>\n";
}

// A binary property list of |levels| arrays: array i holds |fan_out| references to array i + 1,
// the last one a single boolean. With a fan-out of 1 it is a deep chain; with 2 it is small but
// expands to 2^levels values.
inline std::string ChainedBinaryPropertyList(size_t levels, unsigned fan_out = 1) {
  auto put = [](std::string* out, uint64_t value, unsigned size) {
    for (unsigned i = size; i > 0; --i) out->push_back(static_cast<char>(value >> (8 * (i - 1))));
  };
  std::string bytes = "bplist00";
  std::string offsets;
  for (size_t i = 0; i < levels; ++i) {
    put(&offsets, bytes.size(), 4);
    bytes.push_back(static_cast<char>(0xA0 | fan_out));
    for (unsigned j = 0; j < fan_out; ++j) put(&bytes, i + 1, 4);
  }
  put(&offsets, bytes.size(), 4);
  bytes.push_back('\x08');  // false
  const uint64_t table = bytes.size();
  bytes += offsets;
  bytes.append(6, '\0');
  bytes.push_back(4);  // offset size
  bytes.push_back(4);  // reference size
  put(&bytes, levels + 1, 8);
  put(&bytes, 0, 8);
  put(&bytes, table, 8);
  return bytes;
}

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_HOSTILE_PROPERTY_LISTS_FOR_TESTING_H_
