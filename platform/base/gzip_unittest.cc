/*
 * Checks GunzipString against gzip members that zlib builds in the test itself. It covers a round
 * trip at an exact output cap, and a list of malformed, reframed or oversized inputs that must
 * each fail and leave the output empty. It also checks a highly compressible input that must stop
 * at a cap far below its real size.
 */
#include "platform/base/gzip.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string Gzip(const std::string& input) {
  z_stream stream = {};
  // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer instead of zlib
  // framing, so the data match what GunzipString expects.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound is an upper bound for the whole input, so a single deflate call with Z_FINISH can
  // end the stream; the resize below trims the spare room to total_out.
  std::string output(deflateBound(&stream, input.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

std::string SampleText() {
  std::string text;
  // i * 7919 % 1000 cycles through numbers below 1000, so the 5000 records repeat and the text
  // compresses far below its own size.
  for (int i = 0; i < 5000; ++i)
    text += "record " + std::to_string(i * 7919 % 1000) + ";";
  return text;
}

TEST(GunzipStringTest, RestoresTheOriginalUpToTheCap) {
  const std::string text = SampleText();
  const std::string compressed = Gzip(text);
  std::string output = "left over";
  // A cap equal to the exact decompressed size must pass, so the cap is inclusive; the old
  // contents "left over" must be replaced, not appended to.
  ASSERT_TRUE(GunzipString(compressed, text.size(), &output));
  EXPECT_EQ(output, text);

  std::string empty = "x";
  // A zero cap still accepts a member whose content is empty.
  ASSERT_TRUE(GunzipString(Gzip(""), 0, &empty));
  EXPECT_EQ(empty, "");
}

TEST(GunzipStringTest, RefusesBrokenOrOversizedInput) {
  const std::string text = SampleText();
  const std::string good = Gzip(text);

  std::string flipped_crc = good;
  // The gzip trailer is a 4-byte CRC-32 followed by a 4-byte size; size - 6 lands inside the CRC,
  // so the data inflate fine and only the check fails.
  flipped_crc[good.size() - 6] ^= 0x01;
  // A trailer that announces 4 GiB - 1 must not be trusted for the allocation.
  std::string lying_size = good;
  lying_size.replace(good.size() - 4, 4, "\xff\xff\xff\xff");
  // compress() wraps the same deflate data in zlib framing rather than gzip, which must be
  // refused.
  std::string zlib_framed(compressBound(text.size()), '\0');
  uLongf zlib_size = zlib_framed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib_framed.data()), &zlib_size,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  zlib_framed.resize(zlib_size);

  struct Case {
    const char* what;
    std::string input;
    size_t cap;
  };
  const Case cases[] = {
      {"empty input", "", 1 << 20},
      {"not compressed", "plain text, not gzip", 1 << 20},
      {"zlib framing instead of gzip", zlib_framed, 1 << 20},
      {"cut in the middle", good.substr(0, good.size() / 2), 1 << 20},
      {"trailer missing", good.substr(0, good.size() - 8), 1 << 20},
      {"wrong checksum", flipped_crc, 1 << 20},
      {"wrong size in the trailer", lying_size, 1 << 20},
      {"bytes after the member", good + "junk", 1 << 20},
      {"one byte over the cap", good, text.size() - 1},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that every failure also clears the output.
    std::string output = "stale";
    EXPECT_FALSE(GunzipString(c.input, c.cap, &output)) << c.what;
    EXPECT_EQ(output, "") << c.what;
  }
}

TEST(GunzipStringTest, StopsAtTheCapOnAHighlyCompressedInput) {
  // 16 MiB of zeros compress to about 16 KiB.
  const std::string bomb = Gzip(std::string(16 << 20, '\0'));
  std::string output;
  // The 1 MiB cap is one sixteenth of the real 16 MiB output, so success would mean the cap was
  // ignored.
  EXPECT_FALSE(GunzipString(bomb, 1 << 20, &output));
  EXPECT_TRUE(output.empty());
}

}  // namespace
}  // namespace base
