// Item files and the sink of item transfers.
#include "desktop/mac/net_installer/package_downloader_item_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/base/logging.h"
#include "platform/base/sha2.h"

namespace {

// Why a transfer ended early; the downloader logs them after its own prefix.
constexpr char kNoFileRefusal[] = "no file to keep the item in";
constexpr char kCannotEmptyRefusal[] = "cannot empty the item's file";
constexpr char kReplyRefusal[] = "reply refused - status ";
constexpr char kOverCapRefusal[] = "downloads of the run too large - cancelled";
constexpr char kCannotWriteRefusal[] = "cannot write the item's file: ";

constexpr int kHTTPOK = 200;
constexpr int kHTTPPartialContent = 206;

// The first byte offset of a "Content-Range: bytes N-M/T" field; none when it is not that form.
std::optional<uint64_t> ContentRangeStart(const std::string& field) {
  constexpr std::string_view kUnit = "bytes ";
  if (field.compare(0, kUnit.size(), kUnit) != 0) return std::nullopt;
  const char* begin = field.data() + kUnit.size();
  const char* end = field.data() + field.size();
  uint64_t start = 0;
  auto [next, error] = std::from_chars(begin, end, start);
  if (error != std::errc() || next == begin || next == end || *next != '-') return std::nullopt;
  return start;
}

}  // namespace

// static
std::unique_ptr<DownloadItemFile> DownloadItemFile::Create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                  0600);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DownloadItemFile>(new DownloadItemFile(path, fd));
}

DownloadItemFile::DownloadItemFile(std::filesystem::path path, int fd)
    : path_(std::move(path)), fd_(fd), digest_(EVP_MD_CTX_new()) {
  CHECK(digest_ && EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) == 1);
}

DownloadItemFile::~DownloadItemFile() {
  ::close(fd_);
  ::unlink(path_.c_str());
  EVP_MD_CTX_free(digest_);
}

bool DownloadItemFile::Append(const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd_, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // What went in stays counted, so that a resume asks for the rest.
      size_.fetch_add(written, std::memory_order_release);
      CHECK(EVP_DigestUpdate(digest_, data, written) == 1);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  CHECK(EVP_DigestUpdate(digest_, data, size) == 1);
  size_.fetch_add(size, std::memory_order_release);
  return true;
}

bool DownloadItemFile::Clear() {
  if (::ftruncate(fd_, 0) != 0) return false;
  CHECK(EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) == 1);
  size_.store(0, std::memory_order_release);
  return true;
}

std::string DownloadItemFile::Sha256Hex() const {
  // A copy is finished, so that the file may still grow afterwards.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  CHECK(copy && EVP_MD_CTX_copy_ex(copy, digest_) == 1 &&
        EVP_DigestFinal_ex(copy, digest, &length) == 1);
  EVP_MD_CTX_free(copy);
  return base::HexEncodeLower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

ItemTransferSink::ItemTransferSink(std::shared_ptr<DownloadItemFile> file, uint64_t maxSize)
    : file_(std::move(file)), maxSize_(maxSize) {}

// An error page, or a part of the item other than the one that follows the bytes held, must
// never become the item's bytes. A server that ignores the range sends the whole item again;
// appending it would hold two copies, so the item starts over from the bytes of this reply.
bool ItemTransferSink::acceptResponse(const foundation::HTTPURLResponse& response) {
  if (!file_) {
    refusal_ = kNoFileRefusal;
    return false;
  }
  const int status = response.statusCode();
  const uint64_t held = file_->size();
  if (status == kHTTPOK) {
    if (held == 0) return true;
    startedOver_ = true;
    if (file_->Clear()) return true;
    refusal_ = kCannotEmptyRefusal;
    return false;
  }
  const std::string range = response.valueForHTTPHeaderField("Content-Range").value_or("");
  if (status == kHTTPPartialContent && ContentRangeStart(range) == held) return true;
  refusal_ = kReplyRefusal + std::to_string(status) + ", Content-Range \"" + range +
             "\", bytes held: " + std::to_string(held);
  return false;
}

bool ItemTransferSink::write(const char* data, size_t size) {
  if (file_->size() + size > maxSize_) {
    refusal_ = kOverCapRefusal;
    return false;
  }
  if (file_->Append(data, size)) return true;
  refusal_ = kCannotWriteRefusal + std::string(strerror(errno));
  return false;
}
