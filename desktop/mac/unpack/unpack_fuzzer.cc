// Unpacks arbitrary bytes as a package into a scratch directory, emptied after each input, under
// limits small enough that a bomb the fuzzer finds costs little.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/mac/unpack/unpack.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/scoped_temp_dir.h"

constexpr UnpackLimits kLimits = {
    .total_bytes = 1 << 20, .entry_bytes = 256 << 10, .entries = 4096};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::ScopedTempDir* dir = [] {
    auto* d = new base::ScopedTempDir();
    CHECK(d->CreateUniqueTempDir("unpack_fuzzer"));
    return d;
  }();
  std::filesystem::path archive = dir->GetPath() / "input";
  std::filesystem::path target = dir->GetPath() / "target";
  CHECK(base::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size)));
  (void)UnpackArchiveWithLimits(archive, target, kLimits);
  CHECK(base::DeletePathRecursively(target));
  return 0;
}
