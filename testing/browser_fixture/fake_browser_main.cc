// The browser of the installation tests: a small program put into a fixture bundle as its main
// executable.
//
// Every run appends one line to the file named by KELVO_FAKE_BROWSER_RECORD: its arguments
// (the program included) separated by tabs. A run with "--install-extension=<file>" copies that
// file into the directory named by KELVO_FAKE_BROWSER_EXTENSIONS and ends with 0, unless
// KELVO_FAKE_BROWSER_HANG_ON names the file's base name, in which case it never ends. Any other
// run stays alive until a signal ends it, or for KELVO_FAKE_BROWSER_EXIT_AFTER_MS milliseconds
// when that is set.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr std::string_view kInstallExtension = "--install-extension=";

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// One write with O_APPEND, so that lines of concurrent runs never interleave.
void Record(int argc, char** argv) {
  const std::string path = Env("KELVO_FAKE_BROWSER_RECORD");
  if (path.empty()) return;
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += '\t';
    line += argv[i];
  }
  line += '\n';
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void SleepForever() {
  for (;;) pause();
}

int InstallExtension(const std::filesystem::path& file) {
  if (Env("KELVO_FAKE_BROWSER_HANG_ON") == file.filename().string()) SleepForever();
  const std::string target = Env("KELVO_FAKE_BROWSER_EXTENSIONS");
  if (target.empty()) return 1;
  std::error_code error;
  std::filesystem::copy_file(file, std::filesystem::path(target) / file.filename(),
                             std::filesystem::copy_options::overwrite_existing, error);
  return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Record(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kInstallExtension.size()) == kInstallExtension)
      return InstallExtension(std::string(arg.substr(kInstallExtension.size())));
  }
  const std::string exit_after = Env("KELVO_FAKE_BROWSER_EXIT_AFTER_MS");
  if (!exit_after.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(exit_after.c_str())));
    return 0;
  }
  SleepForever();
}
