// Differential test of the encoding against the reference implementation (python3-avro, run
// as Debian's /usr/bin/python3): for a few hundred values drawn from a fixed seed, our bytes
// must decode there to the same datum, and its bytes, plain and in the standard's sized-block
// form, must decode here to an equal value that re-encodes to the very same plain bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "avro/avro_value.h"
#include "avro/schema_parser.h"
#include "avro/test_support.h"
#include "avro/value_serializer_impl.h"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"

namespace avro {
namespace {

// Every kind the library supports, nested, with ["null", X] unions only: the form in which a
// datum names its branch unambiguously on the other side.
constexpr char kSchema[] = R"({"type":"record","name":"Event","fields":[
  {"name":"id","type":"long"},
  {"name":"count","type":"int"},
  {"name":"ratio","type":"float"},
  {"name":"score","type":"double"},
  {"name":"flag","type":"boolean"},
  {"name":"nothing","type":"null"},
  {"name":"label","type":"string"},
  {"name":"blob","type":"bytes"},
  {"name":"kind","type":{"type":"enum","name":"Kind","symbols":["A","B","C","D"]}},
  {"name":"note","type":["null","string"]},
  {"name":"tags","type":{"type":"array","items":"string"}},
  {"name":"attrs","type":{"type":"map","values":"long"}},
  {"name":"inner","type":["null",{"type":"record","name":"Inner","fields":[
    {"name":"x","type":"int"},
    {"name":"ys","type":{"type":"array","items":"double"}},
    {"name":"leaves","type":{"type":"map","values":{"type":"record","name":"Leaf","fields":[
      {"name":"b","type":["null","bytes"]},
      {"name":"c","type":{"type":"enum","name":"Color","symbols":["RED","GREEN"]}},
      {"name":"f","type":"float"}]}}}]}]},
  {"name":"matrix","type":{"type":"array","items":{"type":"array","items":"int"}}},
  {"name":"maybe_long","type":["null","long"]},
  {"name":"maybe_map","type":["null",{"type":"map","values":"boolean"}]},
  {"name":"flags","type":{"type":"array","items":["null","boolean"]}}]})";

constexpr int kCases = 300;
constexpr uint64_t kSeed = 20261215;

// Draws values from a fixed seed; limits and specials come up often.
class Generator {
 public:
  // Seeding here means each Generator replays the same sequence, so the order of draws in Fill
  // alone decides which value each case gets.
  Generator() : rng_(kSeed) {}

  // A value in [0, n) by remainder of one 64-bit draw; n must be non-zero, since a remainder by
  // zero is undefined.
  uint64_t Below(uint64_t n) { return rng_() % n; }

  int32_t Int() {
    static constexpr int32_t kSpecial[] = {std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max(), 0, -1, 1, 63,
                                           64, -64, -65};
    // One draw in three takes a limit or boundary value; 63 and 64 zigzag to 126 and 128, and -64
    // and -65 to 127 and 129, the points where a varint grows from one byte to two.
    if (Below(3) == 0)
      return kSpecial[Below(std::size(kSpecial))];
    // Shifting a 32-bit draw right by 0 to 31 bits spreads magnitudes: a shift of 24 leaves at
    // most 8 bits. Only an unshifted draw can set the top bit and come out negative.
    return static_cast<int32_t>(static_cast<uint32_t>(rng_()) >> Below(32));
  }

  int64_t Long() {
    // Besides the 64-bit limits, the specials include the two values just outside the int32 range.
    static constexpr int64_t kSpecial[] = {std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::max(), 0, -1,
                                           std::numeric_limits<int32_t>::min() - int64_t{1},
                                           std::numeric_limits<int32_t>::max() + int64_t{1}};
    if (Below(3) == 0)
      return kSpecial[Below(std::size(kSpecial))];
    // As in Int, a shift of 0 to 63 bits varies the size. Every shift of one or more clears the
    // sign bit, so negative results other than the specials come only from unshifted draws.
    return static_cast<int64_t>(rng_() >> Below(64));
  }

  float Float() {
    static constexpr float kSpecial[] = {
        0.0f, -0.0f, 1.0f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest()};
    if (Below(3) == 0)
      return kSpecial[Below(std::size(kSpecial))];
    // Any 32-bit pattern, so subnormals, infinities and both zeros can come up besides the
    // specials.
    const float f = std::bit_cast<float>(static_cast<uint32_t>(rng_()));
    // NaN payloads are not a datum: both sides carry the one quiet NaN.
    return f != f ? std::numeric_limits<float>::quiet_NaN() : f;
  }

  double Double() {
    static constexpr double kSpecial[] = {
        0.0, -0.0, 1.0, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest()};
    if (Below(3) == 0)
      return kSpecial[Below(std::size(kSpecial))];
    const double d = std::bit_cast<double>(rng_());
    // Every NaN pattern becomes the one quiet NaN, as in Float, because Describe sends bit
    // patterns that both sides must match.
    return d != d ? std::numeric_limits<double>::quiet_NaN() : d;
  }

  // UTF-8 text of one- to four-byte characters, NUL among them.
  std::string Text() {
    static const char* const kChars[] = {"\0", "a", "Z", " ", ".", "\x7F", "é", "ß", "€",
                                         "中", "\xEF\xBF\xBF", "😀", "\xF4\x8F\xBF\xBF"};
    std::string text;
    // Draws zero to eight characters, so empty text comes up too.
    for (uint64_t n = Below(9); n > 0; --n) {
      const char* c = kChars[Below(std::size(kChars))];
      // The NUL entry has length zero to strlen, so its single byte is appended by count instead.
      text.append(c, *c ? std::char_traits<char>::length(c) : 1);
    }
    return text;
  }

  std::string Bytes() {
    std::string bytes;
    // Zero to eleven bytes, each of any of the 256 values.
    for (uint64_t n = Below(12); n > 0; --n)
      bytes.push_back(static_cast<char>(Below(256)));
    return bytes;
  }

  // Fills |value| by the kind of its schema.
  void Fill(AvroValue* value) {
    // Recurses through the tree, drawing in the tree's order; any change here changes every later
    // case drawn from the seed.
    switch (value->GetType()) {
      case AvroType::kNull:
        return;
      case AvroType::kBoolean:
        value->SetBool(Below(2));
        return;
      case AvroType::kInt:
        value->SetInt(Int());
        return;
      case AvroType::kLong:
        value->SetLong(Long());
        return;
      case AvroType::kFloat:
        value->SetFloat(Float());
        return;
      case AvroType::kDouble:
        value->SetDouble(Double());
        return;
      case AvroType::kString:
        value->SetString(Text());
        return;
      case AvroType::kBytes:
        value->SetString(Bytes());
        return;
      // The index is drawn below the schema's child count, and the call's result is discarded.
      case AvroType::kEnum:
        (void)value->SetEnumIndex(Below(value->GetSchema()->GetChildCount()));
        return;
      case AvroType::kUnion:
        // The branch is chosen first and then filled, so choosing the null branch draws nothing
        // more for that union.
        Fill(value->SelectUnionBranch(Below(value->GetSchema()->GetChildCount())));
        return;
      case AvroType::kRecord:
        // The loop stops at the first index where GetChild returns null.
        for (size_t i = 0; AvroValue* field = value->GetChild(i); ++i)
          Fill(field);
        return;
      case AvroType::kArray:
        // Zero to four items per array.
        for (uint64_t n = Below(5); n > 0; --n)
          Fill(value->AppendArrayItem());
        return;
      case AvroType::kMap:
        // Zero to three entries, keyed by random text.
        for (uint64_t n = Below(4); n > 0; --n)
          Fill(value->GetOrAddMapEntry(Text()));
        return;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Hex as the peer script writes it.
std::string LowerHex(std::string_view bytes) {
  // ToHex output is stripped of spaces and lower-cased, so it compares as plain text with the hex
  // the peer writes.
  std::string hex = ToHex(bytes);
  std::erase(hex, ' ');
  for (char& c : hex)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// The datum of |value| as the peer script reads it: floats and doubles as bit patterns, bytes
// as lower-case hex, a union as its branch's datum (null for the null branch).
nlohmann::json Describe(const AvroValue& value) {
  switch (value.GetType()) {
    case AvroType::kNull:
      return nullptr;
    case AvroType::kBoolean:
      return value.GetBool();
    case AvroType::kInt:
      return value.GetInt();
    case AvroType::kLong:
      return value.GetLong();
    case AvroType::kFloat:
      // Bit patterns rather than numbers, since JSON numbers cannot carry NaN or infinities and
      // would not tell -0.0 from 0.0.
      return std::bit_cast<uint32_t>(value.GetFloat());
    case AvroType::kDouble:
      return std::bit_cast<uint64_t>(value.GetDouble());
    case AvroType::kString:
      return value.GetString();
    case AvroType::kBytes:
      return LowerHex(value.GetString());
    case AvroType::kEnum:
      // An enum travels as its symbol text, looked up by the stored index.
      return value.GetSchema()->GetEnumSymbols()[value.GetEnumIndex()];
    case AvroType::kUnion:
      return Describe(*value.GetUnionBranch());
    case AvroType::kRecord: {
      nlohmann::json object = nlohmann::json::object();
      // Field i of the schema is child i of the record.
      const std::vector<std::string> names = value.GetSchema()->GetFieldNames();
      for (size_t i = 0; i < names.size(); ++i)
        object[names[i]] = Describe(*value.GetChild(i));
      return object;
    }
    case AvroType::kArray: {
      nlohmann::json list = nlohmann::json::array();
      for (size_t i = 0; i < value.GetArraySize(); ++i)
        list.push_back(Describe(*value.GetChild(i)));
      return list;
    }
    case AvroType::kMap: {
      nlohmann::json object = nlohmann::json::object();
      // The key order from GetMapKeys does not matter here, because nlohmann::json objects keep
      // their keys sorted.
      for (const std::string& key : value.GetMapKeys())
        object[key] = Describe(*value.GetChildByName(key));
      return object;
    }
  }
  // Reached only for a kind the switch does not list.
  return nullptr;
}

TEST(ValueSerializerPeerTest, AgreesWithTheReferenceImplementation) {
  AvroSchemaRef schema = ParseSchemaFromJson(kSchema, 1386);
  ASSERT_TRUE(schema);
  ValueSerializerImpl serializer;
  Generator generator;

  std::vector<std::unique_ptr<AvroValue>> values;
  // For each case, the request carries our plain bytes as hex and the datum we expect the peer to
  // decode from them.
  nlohmann::json request = {{"schema", kSchema}, {"cases", nlohmann::json::array()}};
  for (int i = 0; i < kCases; ++i) {
    auto value = AvroValue::CreateValue(schema);
    generator.Fill(value.get());
    // The first case is filled as usual before blob is overwritten, so the draws for later cases
    // stay the same.
    if (i == 0) {
      // Every byte value once.
      std::string all;
      for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
      value->GetByPath("blob")->SetString(std::move(all));
    }
    request["cases"].push_back(
        {{"bytes", LowerHex(serializer.Serialize(*value))}, {"datum", Describe(*value)}});
    // Kept so the peer's bytes for case i can be compared with the value that produced them.
    values.push_back(std::move(value));
  }

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("avro_peer"));
  const auto in_path = dir.GetPath() / "request.json";
  const auto out_path = dir.GetPath() / "reply.json";
  ASSERT_TRUE(base::WriteFile(in_path, request.dump()));

  // The script reads the request from the first path and writes its reply to the second.
  base::Process peer = base::Process::Launch(
      {"/usr/bin/python3", AVRO_PEER_SCRIPT, in_path.string(), out_path.string()},
      base::LaunchOptions());
  ASSERT_TRUE(peer.IsValid());
  // Starts at -1 so that an exit code which was never set cannot pass as success.
  int exit_code = -1;
  ASSERT_TRUE(peer.WaitForExit(&exit_code));
  // A non-zero exit also means the peer refused our schema text.
  ASSERT_EQ(exit_code, 0);

  std::string reply_text;
  ASSERT_TRUE(base::ReadFileToString(out_path, &reply_text));
  const nlohmann::json reply = nlohmann::json::parse(reply_text);
  const nlohmann::json& results = reply.at("results");
  // Results are matched to cases by position, so the peer must answer every case in request order.
  ASSERT_EQ(results.size(), static_cast<size_t>(kCases));
  for (int i = 0; i < kCases; ++i) {
    const nlohmann::json& result = results[i];
    // EXPECT rather than ASSERT, so one failing case still lets the remaining cases report.
    EXPECT_TRUE(result.at("ok").get<bool>()) << "case " << i << ": " << result.at("error");
    const std::string theirs = FromHex(result.at("bytes").get<std::string>());
    // The peer's plain encoding must decode here to a value equal to ours, and it must re-encode
    // to exactly the peer's bytes.
    auto read = serializer.Deserialize(schema, theirs);
    ASSERT_TRUE(read) << "case " << i;
    EXPECT_TRUE(ValuesEqual(*read, *values[i])) << "case " << i;
    EXPECT_EQ(LowerHex(serializer.Serialize(*read)), result.at("bytes").get<std::string>())
        << "case " << i;
    // The sized-block form is checked by value only: its bytes differ from the plain bytes, so
    // re-encoding cannot be compared with them.
    auto blocked = serializer.Deserialize(schema, FromHex(result.at("blocked").get<std::string>()));
    ASSERT_TRUE(blocked) << "case " << i << ": " << result.at("blocked");
    EXPECT_TRUE(ValuesEqual(*blocked, *values[i])) << "case " << i;
  }
}

}  // namespace
}  // namespace avro
