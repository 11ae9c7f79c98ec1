// Feeds arbitrary bytes to the update reply's record parsers, as the downloader does with a
// reply body. Every record they accept names a file the download directory can hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/mac/net_installer/package_downloader.h"
#include "platform/base/json_reader.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"

namespace {

// What a server-chosen name must never carry: a separator, a parent step, a control byte.
bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return false;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<base::Value> root =
      base::JSONReader::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root)
    return 0;
  if (std::shared_ptr<DownloadInfo> package = PackageDownloader::newDownloadInfoFromJSON(*root)) {
    CHECK(IsSafeName(package->fileName()));
    CHECK_EQ(package->type(), DownloadInfo::kMainPackage);
  }
  const base::DictValue* reply = root->GetIfDict();
  if (!reply)
    return 0;
  for (const std::shared_ptr<DownloadInfo>& component :
       PackageDownloader::newComponentsInfoFromJSON(reply->FindList("components"))) {
    CHECK(component);
    CHECK(IsSafeName(component->fileName()));
    CHECK(component->type() == DownloadInfo::kExtension ||
          component->type() == DownloadInfo::kPartnerContent);
    if (component->type() == DownloadInfo::kPartnerContent)
      CHECK(component->checksum());
  }
  return 0;
}
