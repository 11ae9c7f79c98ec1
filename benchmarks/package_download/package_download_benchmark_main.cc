// Downloads one package (200 MB unless --mb says otherwise) over HTTPS on loopback, served by
// `openssl s_server -WWW` from a file, which sends faster than any of the clients takes it; the
// update request goes to the fake vendor server. Each round runs every client, each in a process
// of its own, in turn (the order is reversed from one round to the next, so that the pairs
// alternate): the engine's package downloader (update request, package with its checksum, saved
// into a directory, as an installation does); the curl program writing the file followed by
// sha256sum over it, or by `openssl dgst -sha256` over it; and the one-pass pipe
// `curl | tee file | openssl dgst -sha256`; curl writing to /dev/null shows the pace of the
// server and the connection. Prints the median time and peak resident memory of each (for the
// engine, the peak of its whole process beside what the download itself added), then the
// medians of the engine's paired ratios to each peer.
//   package_download_benchmark [--mb=N] [--rounds=N]   runs the comparison
//   package_download_benchmark --engine --update-url=URL --out=DIR --bytes=N   one engine run
//   package_download_benchmark --measure -- COMMAND...   time and peak of COMMAND
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <string.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/package_downloader.h"
#include "platform/base/command_line.h"
#include "platform/base/crypto_library.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/sha2.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

namespace {

constexpr size_t kDefaultPackageMB = 200;
constexpr int kDefaultRounds = 5;
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kPackageFile[] = "package.tar.xz";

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

// A field of /proc/self/status in KiB.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// One engine download; prints the seconds of the download (checksum included) and of the save,
// and the KiB by which the download raised the process's peak resident size.
int RunEngine(const base::CommandLine& command_line) {
  const uint64_t bytes = std::stoull(command_line.GetSwitchValueASCII("bytes"));
  base::MainLoop loop;
  const long residentBefore = StatusKib("VmHWM");
  auto waiter = std::make_shared<Waiter>();
  auto start = std::chrono::steady_clock::now();
  std::shared_ptr<PackageDownloader> downloader = PackageDownloader::initWithUpdateStream(
      "Stable", waiter, command_line.GetSwitchValueASCII("update-url"), std::nullopt,
      InstallerData::initWithString(std::nullopt));
  downloader->start();
  while (!waiter->done_) loop.RunOnePass();
  if (waiter->failed_ || downloader->downloadedSize() != bytes) return 1;
  double download = SecondsSince(start);
  const long downloadPeak = StatusKib("VmHWM") - residentBefore;
  start = std::chrono::steady_clock::now();
  std::filesystem::path saved =
      downloader->saveDataToDirectory(command_line.GetSwitchValueASCII("out"));
  double save = SecondsSince(start);
  printf("%f %f %ld\n", download, save, downloadPeak);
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
  long downloadPeakKib = 0;  // what the engine's download added to its process's peak
};

// Runs |command| under the measuring wrapper |self|.
Run Measure(const std::string& self, const std::string& command, bool engine) {
  std::string line = self + " --measure -- " + command;
  FILE* pipe = popen(line.c_str(), "r");
  Run run;
  bool ok = pipe != nullptr;
  if (ok && engine) {
    ok = fscanf(pipe, "%lf %lf %ld", &run.download, &run.save, &run.downloadPeakKib) == 3;
  }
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

// The median over the rounds of |engine|'s time over |peer|'s, each pair from one round.
double MedianRatio(const std::vector<Run>& engine, double Run::*field,
                   const std::vector<Run>& peer) {
  std::vector<double> ratios;
  for (size_t i = 0; i < engine.size(); ++i) ratios.push_back(engine[i].*field / peer[i].seconds);
  return Median(ratios);
}

// Writes |size| incompressible bytes (as a compressed package's are) to |path|; answers their
// lower-case hex SHA-256.
std::string WritePackage(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  std::string chunk(1 << 20, '\0');
  uint64_t state = 0x9e3779b97f4a7c15u;
  for (size_t done = 0; done < size; done += chunk.size()) {
    chunk.resize(std::min(chunk.size(), size - done));
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      memcpy(&chunk[i], &state, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    EVP_DigestUpdate(digest, chunk.data(), chunk.size());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, md, &length);
  EVP_MD_CTX_free(digest);
  return base::HexEncodeLower(std::string_view(reinterpret_cast<const char*>(md), length));
}

// The system's load averages, since other work on the machine moves every figure.
std::string LoadAverages() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A loopback port nobody listens on at the moment of asking.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// `openssl s_server -WWW` serving |directory| on |port| with the test server certificate and
// its stapled OCSP answer (the engine asks for a good one); stopped with the object.
class FileServer {
 public:
  FileServer(const std::filesystem::path& directory, int port) {
    const testing::TestPki::Leaf& leaf = testing::TestPki::Get().server();
    const std::string accept = "127.0.0.1:" + std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      if (chdir(directory.c_str()) != 0) _exit(127);
      execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(),
             "-cert", leaf.cert_pem.c_str(), "-key", leaf.key_pem.c_str(), "-status_file",
             leaf.ocsp_good_der.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Started when it takes connections; a benchmark, so a short poll is fine here.
    for (int i = 0; i < 500 && pid_ > 0 && !Accepts(port); ++i) usleep(10'000);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;
  ~FileServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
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
  if (rounds <= 0) return 2;
  const size_t package_bytes = package_mb << 20;

  const std::string cacert = testing::TestPki::Get().root_pem().string();
  setenv("SSL_CERT_FILE", cacert.c_str(), 1);
  base::ScopedTempDir served;
  base::ScopedTempDir out;
  if (!served.CreateUniqueTempDir() || !out.CreateUniqueTempDir()) return 1;
  const std::string checksum = WritePackage(served.GetPath() / kPackageFile, package_bytes);
  const int port = FreePort();
  FileServer files(served.GetPath(), port);
  const std::string packageUrl =
      "https://localhost:" + std::to_string(port) + "/" + kPackageFile;

  testing::FakeVendorServer server;
  if (!server.Start()) return 1;
  base::DictValue reply;
  reply.Set("installer", packageUrl);
  reply.Set("installer_filename", "package.tar.xz");
  reply.Set("installer_checksum", checksum);
  reply.Set("installer_size", static_cast<int>(package_bytes));  // below 2 GiB
  reply.Set("url_welcome", "https://www.kelvo.test/welcome");
  std::string json;
  if (!base::JSONWriter::Write(base::Value(std::move(reply)), &json)) return 1;
  server.Route("POST", kUpdatePath, testing::FakeReply::Json(json));

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string file = (out.GetPath() / "curl_package").string();
  const std::string curl = "curl -s --fail --cacert " + cacert + " ";
  struct Client {
    const char* name;
    std::string command;
    bool engine;
    std::vector<Run> runs;
  };
  std::vector<Client> clients = {
      {"engine: request, fetch, checksum",
       self + " --engine --update-url=" + server.HttpsUrl(kUpdatePath) +
           " --out=" + out.GetPath().string() + " --bytes=" + std::to_string(package_bytes),
       true, {}},
      {"curl -o file + sha256sum",
       "/bin/sh -c '" + curl + "-o " + file + " " + packageUrl + " && sha256sum " + file +
           " >/dev/null'",
       false, {}},
      // What the server and the connection allow, with nothing written or hashed.
      {"curl -o /dev/null (server's pace)", curl + "-o /dev/null " + packageUrl, false, {}},
      {"curl -o file + openssl dgst -sha256",
       "/bin/sh -c '" + curl + "-o " + file + " " + packageUrl + " && openssl dgst -sha256 " +
           file + " >/dev/null'",
       false, {}},
      {"curl | tee file | openssl dgst -sha256",
       "/bin/bash -o pipefail -c '" + curl + packageUrl + " | tee " + file +
           " | openssl dgst -sha256 >/dev/null'",
       false, {}},
  };
  enum { kEngine, kCurlSha256sum, kPace, kCurlOpenssl, kPipe };
  const std::string loadBefore = LoadAverages();
  for (int round = 0; round < rounds; ++round) {
    // Each client runs once a round; the order is reversed every other round, so that no client
    // always runs on a warmer (or a busier) system than its peers.
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[round % 2 == 0 ? i : clients.size() - 1 - i];
      client.runs.push_back(Measure(self, client.command, client.engine));
    }
    fprintf(stderr,
            "round %d: engine %.2f s, curl -o + sha256sum %.2f s, curl -o + openssl dgst %.2f "
            "s, curl | tee | openssl dgst %.2f s\n",
            round + 1, clients[kEngine].runs.back().seconds,
            clients[kCurlSha256sum].runs.back().seconds, clients[kCurlOpenssl].runs.back().seconds,
            clients[kPipe].runs.back().seconds);
  }
  const std::vector<Run>& engine = clients[kEngine].runs;
  printf("%zu MB package over HTTPS on loopback (openssl s_server -WWW), median of %d paired "
         "rounds, each client a process of its own; load average %s before, %s after\n",
         package_mb, rounds, loadBefore.c_str(), LoadAverages().c_str());
  Report(clients[kEngine].name, engine, &Run::download, package_bytes);
  double engine_speed =
      Report("engine: whole run, saved file", engine, &Run::seconds, package_bytes);
  double curl_speed =
      Report(clients[kCurlSha256sum].name, clients[kCurlSha256sum].runs, &Run::seconds,
             package_bytes);
  for (int peer : {kPace, kCurlOpenssl, kPipe}) {
    Report(clients[peer].name, clients[peer].runs, &Run::seconds, package_bytes);
  }
  std::vector<double> downloadPeaks;
  for (const Run& run : engine) downloadPeaks.push_back(run.downloadPeakKib / 1024.0);
  long processPeak = 0;
  for (const Run& run : engine) processPeak = std::max(processPeak, run.peakKib);
  printf("  engine peak RSS: whole process %.1f MB, added by the download %.1f MB (median)\n",
         processPeak / 1024.0, Median(downloadPeaks));
  printf("  goal for the engine's peak: 64 MB\n");
  printf("ratio engine whole run / curl -o + sha256sum (speed): %.2f\n",
         engine_speed / curl_speed);
  // The download alone, and the engine's whole process (start, save and exit included) as the
  // peers' times are.
  for (auto [label, field] : {std::pair{"request, fetch, checksum", &Run::download},
                              std::pair{"whole run", &Run::seconds}}) {
    printf("ratio engine %s / curl -o + openssl dgst (time, median of pairs): %.2f\n", label,
           MedianRatio(engine, field, clients[kCurlOpenssl].runs));
    printf("ratio engine %s / curl | tee | openssl dgst (time, median of pairs): %.2f\n", label,
           MedianRatio(engine, field, clients[kPipe].runs));
  }
  return 0;
}
