// Feeds arbitrary bytes through what the pre-install configuration reply meets outside a
// running downloader: the JSON reader, then the file-name rule on every entry's "filename".
// A name the rule lets through must be one the download directory can hold without escaping it
// or overwriting the installer's own files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/mac/net_installer/package_downloader_internal.h"
#include "platform/base/json_reader.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"

namespace {

using package_downloader_internal::IsPlainFileName;

void CheckEntry(const base::DictValue& entry) {
  const std::string* name = entry.FindString("filename");
  if (!name || !IsPlainFileName(*name, /*forSaving=*/true))
    return;
  CHECK(!name->empty());
  CHECK(*name != ".");
  CHECK(name->find('/') == std::string::npos);
  CHECK(name->find("..") == std::string::npos);
  CHECK(name->find('\0') == std::string::npos);
  CHECK(*name != package_downloader_internal::kPartnerContentFileName);
  CHECK(*name != package_downloader_internal::PackageFileName(
                     package_downloader_internal::PackageFileType()));
  // A name fit for saving is always fit for reading.
  CHECK(IsPlainFileName(*name, /*forSaving=*/false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<base::Value> root =
      base::JSONReader::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root || !root->GetIfList())
    return 0;
  for (const base::Value& entry : *root->GetIfList()) {
    if (const base::DictValue* dict = entry.GetIfDict())
      CheckEntry(*dict);
  }
  return 0;
}
