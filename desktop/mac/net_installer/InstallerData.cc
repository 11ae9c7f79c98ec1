// The run's tracking data.
#include "desktop/mac/net_installer/InstallerData.h"

#include <vector>

#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/json_reader.h"
#include "platform/base/logging.h"
#include "platform/base/sha2.h"

namespace {

// Logged at WARNING only when the hash check fails; the unit test looks for this exact text.
constexpr char kInvalidHashMessage[] = "Invalid installer data hash, discarding.";
constexpr char kOtdTooDeepMessage[] = "Ignoring an otd entry nested deeper than ";
constexpr char kOtdSwitch[] = "otd";
constexpr char kUpdateServerAddressSwitch[] = "update-server-address";

// Splits at every separator and keeps empty pieces, so the result always has at least one element:
// "a,,b" gives {"a", "", "b"}, and "" gives {""}.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// The verified JSON object of |text|, or none.
std::optional<base::DictValue> VerifiedObject(const std::string& text) {
  std::string decoded;
  if (!base::Base64Decode(text, &decoded)) return std::nullopt;
  // The first colon ends the hash, so the JSON may itself contain colons; a colon as the last byte
  // means an empty JSON part and is rejected.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos || colon + 1 == decoded.size()) return std::nullopt;
  std::string_view hash(decoded.data(), colon);
  std::string_view json(decoded.data() + colon + 1, decoded.size() - colon - 1);
  // Exact comparison against lower-case hex, so an upper-case hash of the same bytes fails.
  if (Sha256HexString(json) != hash) {
    LOG(WARNING) << kInvalidHashMessage;
    return std::nullopt;
  }
  std::optional<base::Value> value = base::JSONReader::Read(json);
  if (!value || !value->is_dict()) return std::nullopt;
  return std::move(*value).TakeDict();
}

}  // namespace

std::shared_ptr<InstallerData> InstallerData::initWithString(
    const std::optional<std::string>& text) {
  std::shared_ptr<InstallerData> data(new InstallerData());
  if (text) {
    if (std::optional<base::DictValue> object = VerifiedObject(*text)) {
      // Members are cloned into the still-empty trackingData_ before the overrides run, so an
      // "otd" piece can replace any of them.
      for (auto& [key, value] : *object) data->trackingData_.Set(key, value.Clone());
    }
  }
  data->applyTestOverrides();
  return data;
}

void InstallerData::applyTestOverrides() {
  // An absent switch, or one whose value is not ASCII, yields an empty string, which splits into
  // one empty piece that is skipped.
  std::string otd = base::CommandLine::ForCurrentProcess()->GetSwitchValueASCII(kOtdSwitch);
  for (std::string_view piece : Split(otd, ',')) {
    // Only the first colon splits key from value, so "k:a:b" sets k to "a:b"; spaces are not
    // trimmed.
    size_t colon = piece.find(':');
    if (piece.empty() || colon == std::string_view::npos) continue;
    std::vector<std::string_view> path = Split(piece.substr(0, colon), '.');
    // The root and one dictionary per further component: a tree no deeper than the JSON reader
    // would accept, so that copying and writing it stay within the stack.
    if (path.size() > static_cast<size_t>(base::kMaxValueNesting)) {
      LOG(ERROR) << kOtdTooDeepMessage << base::kMaxValueNesting << " levels";
      continue;
    }
    std::string_view value = piece.substr(colon + 1);
    // Walk to the final member's dictionary, creating missing ones; a non-object in the way
    // drops this piece.
    base::DictValue* dict = &trackingData_;
    // Set returns the stored value, so a newly created empty dictionary is descended into at once;
    // GetIfDict yields null for a string or number, which ends the walk.
    for (size_t i = 0; dict && i + 1 < path.size(); ++i) {
      base::Value* member = dict->Find(path[i]);
      if (!member) member = dict->Set(std::string(path[i]), base::DictValue());
      dict = member->GetIfDict();
    }
    // The last component replaces whatever is there, an object included.
    if (dict) dict->Set(std::string(path.back()), std::string(value));
  }
}

std::optional<std::string> InstallerData::stringForDottedPath(std::string_view path) const {
  const base::DictValue* dict = &trackingData_;
  std::vector<std::string_view> components = Split(path, '.');
  // Split never returns an empty vector, so components.back() is always valid; "" looks up the key
  // "" at the root.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    dict = dict->FindDict(components[i]);
    if (!dict) return std::nullopt;
  }
  const std::string* value = dict->FindString(components.back());
  if (!value) return std::nullopt;
  return *value;
}

std::string Sha256HexString(std::string_view bytes) {
  return base::HexEncodeLower(base::SHA256HashString(bytes));
}

std::optional<std::string> UpdateServerAddressOverride() {
  auto* command_line = base::CommandLine::ForCurrentProcess();
  // HasSwitch separates an absent switch from an empty value: "--update-server-address=" still
  // counts as an override.
  if (!command_line->HasSwitch(kUpdateServerAddressSwitch)) return std::nullopt;
  return command_line->GetSwitchValueUTF8(kUpdateServerAddressSwitch);
}

uint32_t RevocationFlags() {
  uint32_t flags = kRevocationOCSPMethod | kRevocationCRLMethod;
  // With no override, 1 | 2 | 8 = 11; with any override, even an empty one, 3.
  if (!UpdateServerAddressOverride()) flags |= kRevocationRequirePositiveResponse;
  return flags;
}
