// Unpacking a tar.xz package of about 300 MB of files: UnpackArchive against "bsdtar -xJf" of
// the same archive, each into a fresh directory. The package is made once per run (files of
// mixed compressibility, like an application bundle), or taken from KELVO_UNPACK_ARCHIVE.
//
//   unpack_benchmark --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/mac/unpack/unpack.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"

namespace {

// 300 files of 1 MiB each, about 300 MiB before compression.
constexpr size_t kFileCount = 300;
constexpr size_t kFileSize = 1 << 20;

// CHECK-fails if the process cannot be launched or waited for; otherwise it returns the child's
// exit code for the caller to check.
int Run(const std::vector<std::string>& argv) {
  base::Process process = base::Process::Launch(argv, base::LaunchOptions());
  int exit_code = -1;
  CHECK(process.IsValid() && process.WaitForExit(&exit_code));
  return exit_code;
}

class Package {
 public:
  Package() {
    CHECK(dir_.CreateUniqueTempDir("unpack_benchmark"));
    // When the environment gives an archive, nothing is generated, and the temporary directory
    // only holds the unpack targets.
    if (const char* given = std::getenv("KELVO_UNPACK_ARCHIVE")) {
      archive_ = given;
      return;
    }
    std::filesystem::path tree = dir_.GetPath() / "tree";
    // A fixed seed makes the file contents identical on every run.
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < kFileCount; ++i) {
      std::string data(kFileSize, '\0');
      // Half of each file is noise, half runs of text: compresses about as well as code.
      for (size_t j = 0; j < data.size(); ++j) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Content alternates in 4096-byte blocks. For example, at j=0 the block index is 0, so the
        // byte is 'a' from the repeating seven letters a..g; at j=4096 the index is 1, so the byte
        // is the low byte of the shifted state.
        data[j] = (j / 4096) % 2 ? static_cast<char>(state) : static_cast<char>('a' + j % 7);
      }
      // i%10 spreads the files over ten directories of 30 files each; for example, i=13 goes to
      // Contents/d3/f13.
      std::filesystem::path file =
          tree / "Kelvo.app" / "Contents" / ("d" + std::to_string(i % 10)) /
          ("f" + std::to_string(i));
      CHECK(base::CreateDirectories(file.parent_path()));
      CHECK(base::WriteFile(file, data));
    }
    archive_ = dir_.GetPath() / "package.tar.xz";
    // xz runs with three threads at level 6. Afterwards the source tree is deleted, so only the
    // archive and the targets use disk space.
    CHECK(Run({"/usr/bin/tar", "-C", tree.string(), "-I", "xz -T3 -6", "-cf",
               archive_.string(), "Kelvo.app"}) == 0);
    CHECK(base::DeletePathRecursively(tree));
  }

  const std::filesystem::path& archive() const { return archive_; }
  // The counter makes each target unique (out1, out2, ...), so no iteration unpacks into an
  // earlier one's output.
  std::filesystem::path NewTarget() {
    return dir_.GetPath() / ("out" + std::to_string(++targets_));
  }
  void Remove(const std::filesystem::path& target) {
    CHECK(base::DeletePathRecursively(target));
  }

 private:
  base::ScopedTempDir dir_;
  std::filesystem::path archive_;
  int targets_ = 0;
};

// A function-local static builds the package once, on first use, and both benchmarks share it.
// Because the call comes before the timed loop, building the package is not timed.
Package& GetPackage() {
  static Package* package = new Package();
  return *package;
}

void BM_UnpackArchive(benchmark::State& state) {
  Package& package = GetPackage();
  for (auto _ : state) {
    std::filesystem::path target = package.NewTarget();
    CHECK(UnpackArchive(package.archive(), target));
    // Removing the target is paused out of the timing, so only the extraction itself is measured.
    state.PauseTiming();
    package.Remove(target);
    state.ResumeTiming();
  }
}

void BM_BsdtarXJf(benchmark::State& state) {
  Package& package = GetPackage();
  for (auto _ : state) {
    std::filesystem::path target = package.NewTarget();
    // bsdtar's -C changes into the directory, so it has to exist before the run.
    CHECK(base::CreateDirectories(target, 0700));
    CHECK(Run({"/usr/bin/bsdtar", "-xJf", package.archive().string(), "-C", target.string()}) ==
          0);
    state.PauseTiming();
    package.Remove(target);
    state.ResumeTiming();
  }
}

// Three fixed iterations per benchmark, measured in wall-clock milliseconds.
BENCHMARK(BM_UnpackArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BsdtarXJf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
