// Downloads one package (200 MB unless --mb says otherwise) over HTTPS on loopback from the fake
// vendor server, which serves it from one shared buffer with large writes so that it is not what
// limits either client. Each round runs both clients, each in a process of its own, in turn (the
// order alternates from round to round): the engine's package downloader (update request,
// package with its checksum, saved into a directory, as an installation does) and the curl
// program writing the same file followed by sha256sum over it; curl writing to /dev/null shows
// the pace of the server and the connection. Prints the median time and peak resident memory of
// each, and last the ratio of the two clients' speeds.
//   package_download_benchmark [--mb=N] [--rounds=N]   runs the comparison
//   package_download_benchmark --engine --update-url=URL --out=DIR --bytes=N   one engine run
//   package_download_benchmark --measure -- COMMAND...   time and peak of COMMAND
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/package_downloader.h"
#include "platform/base/command_line.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

namespace {

constexpr size_t kDefaultPackageMB = 200;
constexpr int kDefaultRounds = 5;
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kPackagePath[] = "/package.tar.xz";

// Waits for the downloader to settle.
class Waiter : public PackageDownloaderDelegate {
 public:
  void didFailWithError(foundation::ErrorRef) override { done_ = failed_ = true; }
  void didFinish() override { done_ = true; }
  void didAdvanceWithCurrentSize(uint64_t) override {}
  void didInitDownload() override {}
  void didStartDownloadURLFetchWithData(const base::DictValue&) override {}
  void didStartDownload() override {}
  void didResumeDownloadWithOffset(uint64_t) override {}
  void wasRedirectedToURL(const std::string&) override {}
  DownloadInfoList additionalDownloadComponents() override { return {}; }

  bool done_ = false;
  bool failed_ = false;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One engine download; prints the seconds of the download (checksum included) and of the save.
int RunEngine(const base::CommandLine& command_line) {
  const uint64_t bytes = std::stoull(command_line.GetSwitchValueASCII("bytes"));
  base::MainLoop loop;
  auto waiter = std::make_shared<Waiter>();
  auto start = std::chrono::steady_clock::now();
  std::shared_ptr<PackageDownloader> downloader = PackageDownloader::initWithUpdateStream(
      "Stable", waiter, command_line.GetSwitchValueASCII("update-url"), std::nullopt,
      InstallerData::initWithString(std::nullopt));
  downloader->start();
  while (!waiter->done_) loop.RunOnePass();
  if (waiter->failed_ || downloader->downloadedSize() != bytes) return 1;
  double download = SecondsSince(start);
  start = std::chrono::steady_clock::now();
  std::filesystem::path saved =
      downloader->saveDataToDirectory(command_line.GetSwitchValueASCII("out"));
  double save = SecondsSince(start);
  printf("%f %f\n", download, save);
  return std::filesystem::file_size(saved) == bytes ? 0 : 1;
}

// Runs the arguments after "--" to their end and prints their wall time and peak resident
// memory (KiB). Run from a fresh exec, so the measured child starts from this small process
// rather than from a copy of the large one that holds the served package.
int RunMeasured(const base::CommandLine& command_line) {
  std::vector<std::string> argv = command_line.GetArgs();
  if (argv.empty()) return 2;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return 1;
  }
  printf("%f %ld\n", SecondsSince(start), usage.ru_maxrss);
  return 0;
}

struct Run {
  double seconds = 0;
  long peakKib = 0;
  double download = 0;  // the engine's phases
  double save = 0;
};

// Runs |command| under the measuring wrapper |self|.
Run Measure(const std::string& self, const std::string& command, bool engine) {
  std::string line = self + " --measure -- " + command;
  FILE* pipe = popen(line.c_str(), "r");
  Run run;
  bool ok = pipe != nullptr;
  if (ok && engine) ok = fscanf(pipe, "%lf %lf", &run.download, &run.save) == 2;
  if (ok) ok = fscanf(pipe, "%lf %ld", &run.seconds, &run.peakKib) == 2;
  if (!pipe || pclose(pipe) != 0 || !ok) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Prints the median seconds of |field| with the speed over |bytes|, and the peak of all runs;
// answers the median speed in MB/s.
double Report(const char* name, const std::vector<Run>& runs, double Run::*field, size_t bytes) {
  std::vector<double> seconds;
  long peak = 0;
  for (const Run& run : runs) {
    seconds.push_back(run.*field);
    peak = std::max(peak, run.peakKib);
  }
  double mb = static_cast<double>(bytes) / (1 << 20);
  printf("  %-34s %6.2f s %7.1f MB/s   peak RSS %6.1f MB\n", name, Median(seconds),
         mb / Median(seconds), peak / 1024.0);
  return mb / Median(seconds);
}

// Incompressible bytes, as a compressed package's are.
std::string PackageBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = 0x9e3779b97f4a7c15u;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    memcpy(&bytes[i], &state, 8);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (!base::CommandLine::Init(argc, argv)) return 1;
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (command_line.HasSwitch("measure")) return RunMeasured(command_line);
  if (command_line.HasSwitch("engine")) {
    // Keep the engine's few INFO lines out of the figures' way.
    (void)logging::InitLogging({"/dev/null", false});
    return RunEngine(command_line);
  }
  const size_t package_mb = command_line.HasSwitch("mb")
                                ? std::stoul(command_line.GetSwitchValueASCII("mb"))
                                : kDefaultPackageMB;
  if (package_mb == 0 || package_mb >= 2048) return 2;
  const int rounds = command_line.HasSwitch("rounds")
                         ? std::stoi(command_line.GetSwitchValueASCII("rounds"))
                         : kDefaultRounds;
  const size_t package_bytes = package_mb << 20;

  setenv("SSL_CERT_FILE", testing::TestPki::Get().root_pem().c_str(), 1);
  testing::FakeVendorServer server;
  if (!server.Start()) return 1;
  auto body = std::make_shared<const std::string>(PackageBytes(package_bytes));
  base::DictValue reply;
  reply.Set("installer", server.HttpsUrl(kPackagePath));
  reply.Set("installer_filename", "package.tar.xz");
  reply.Set("installer_checksum", Sha256HexString(*body));
  reply.Set("installer_size", static_cast<int>(package_bytes));  // below 2 GiB
  reply.Set("url_welcome", "https://www.kelvo.test/welcome");
  std::string json;
  if (!base::JSONWriter::Write(base::Value(std::move(reply)), &json)) return 1;
  server.Route("POST", kUpdatePath, testing::FakeReply::Json(json));
  server.Route("GET", kPackagePath, testing::FakeReply{.shared_body = body});

  base::ScopedTempDir out;
  if (!out.CreateUniqueTempDir()) return 1;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string engineCommand = self + " --engine --update-url=" +
                                    server.HttpsUrl(kUpdatePath) + " --out=" +
                                    out.GetPath().string() +
                                    " --bytes=" + std::to_string(package_bytes);
  const std::string file = (out.GetPath() / "curl_package").string();
  const std::string curlCommand = "/bin/sh -c 'curl -s --fail --cacert " +
                                  testing::TestPki::Get().root_pem().string() + " -o " + file +
                                  " " + server.HttpsUrl(kPackagePath) + " && sha256sum " + file +
                                  " >/dev/null'";
  // What the server and the connection allow, with nothing written or hashed.
  const std::string paceCommand = "curl -s --fail --cacert " +
                                  testing::TestPki::Get().root_pem().string() +
                                  " -o /dev/null " + server.HttpsUrl(kPackagePath);
  std::vector<Run> engine, curl, pace;
  for (int round = 0; round < rounds; ++round) {
    pace.push_back(Measure(self, paceCommand, false));
    // Paired rounds in alternating order, so that neither side always runs on a warmer system.
    if (round % 2 == 0) {
      engine.push_back(Measure(self, engineCommand, true));
      curl.push_back(Measure(self, curlCommand, false));
    } else {
      curl.push_back(Measure(self, curlCommand, false));
      engine.push_back(Measure(self, engineCommand, true));
    }
    fprintf(stderr, "round %d: engine %.2f s, curl -o + sha256sum %.2f s\n", round + 1,
            engine.back().seconds, curl.back().seconds);
  }
  printf("%zu MB package over HTTPS on loopback, median of %d paired rounds, each client a "
         "process of its own\n", package_mb, rounds);
  Report("engine: request, fetch, checksum", engine, &Run::download, package_bytes);
  double engine_speed =
      Report("engine: whole run, saved file", engine, &Run::seconds, package_bytes);
  double curl_speed = Report("curl -o file + sha256sum", curl, &Run::seconds, package_bytes);
  Report("curl -o /dev/null (server's pace)", pace, &Run::seconds, package_bytes);
  printf("  goal for the engine's peak: 64 MB\n");
  printf("ratio engine whole run / curl -o + sha256sum (speed): %.2f\n",
         engine_speed / curl_speed);
  return 0;
}
