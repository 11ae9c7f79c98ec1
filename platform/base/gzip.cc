// gzip through zlib's inflate with gzip framing (window bits 15 + 16).
#include "platform/base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace base {
namespace {

constexpr int kGzipWindowBits = 31;
constexpr size_t kChunkSize = 16 * 1024;

// The uncompressed size modulo 2^32 from the last four bytes, little-endian.
size_t TrailerSize(std::string_view compressed) {
  if (compressed.size() < 4)
    return 0;
  const auto* end = reinterpret_cast<const unsigned char*>(compressed.data()) + compressed.size();
  return static_cast<size_t>(end[-4]) | static_cast<size_t>(end[-3]) << 8 |
         static_cast<size_t>(end[-2]) << 16 | static_cast<size_t>(end[-1]) << 24;
}

}  // namespace

bool GunzipString(std::string_view compressed, size_t max_output_size, std::string* output) {
  output->clear();
  z_stream stream = {};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
    return false;

  std::string result;
  result.reserve(std::min(TrailerSize(compressed), max_output_size));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  int status = Z_OK;
  // zlib counts input in 32-bit units; feed it in slices so any length works.
  size_t input_left = compressed.size();
  unsigned char chunk[kChunkSize];
  while (status == Z_OK) {
    if (stream.avail_in == 0 && input_left > 0) {
      stream.avail_in = static_cast<uInt>(std::min<size_t>(input_left, UINT32_MAX));
      input_left -= stream.avail_in;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END)
      break;
    const size_t produced = sizeof(chunk) - stream.avail_out;
    if (produced > max_output_size - result.size()) {
      status = Z_BUF_ERROR;
      break;
    }
    result.append(reinterpret_cast<char*>(chunk), produced);
    // No progress with all input given: the member is cut short.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0 && input_left == 0) {
      status = Z_DATA_ERROR;
      break;
    }
  }
  const bool complete =
      status == Z_STREAM_END && stream.avail_in == 0 && input_left == 0;
  inflateEnd(&stream);
  if (!complete)
    return false;
  *output = std::move(result);
  return true;
}

}  // namespace base
