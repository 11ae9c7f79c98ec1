// An item's bytes on disk while it downloads, and the sink that puts a transfer's body there.
// The file lives in the downloader's temporary directory and is appended to in order through a
// running SHA-256, so the item is never held in memory and its checksum is known when its last
// byte lands. During a transfer only the session's sink thread writes (through the sink); between
// transfers the downloader's thread reads the size and the digest. Nothing is synced to disk:
// the file is temporary, and goes away with the object.
#ifndef DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_ITEM_FILE_H_
#define DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_ITEM_FILE_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/net/url_session_body_sink.h"

struct evp_md_ctx_st;

class DownloadItemFile {
 public:
  // A new empty file at |path|; null when it cannot be made.
  static std::unique_ptr<DownloadItemFile> Create(const std::filesystem::path& path);

  DownloadItemFile(const DownloadItemFile&) = delete;
  DownloadItemFile& operator=(const DownloadItemFile&) = delete;
  // Closes and removes the file.
  ~DownloadItemFile();

  // Appends |size| bytes; false when they could not all be written.
  [[nodiscard]] bool Append(const char* data, size_t size);
  // Empties the file and starts the digest again.
  [[nodiscard]] bool Clear();
  // The bytes held; any thread.
  uint64_t size() const { return size_.load(std::memory_order_acquire); }
  // Lower-case hex SHA-256 of the bytes held.
  std::string Sha256Hex() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  DownloadItemFile(std::filesystem::path path, int fd);

  const std::filesystem::path path_;
  const int fd_;
  evp_md_ctx_st* digest_;
  std::atomic<uint64_t> size_{0};
};

// Takes one item transfer's body into its file, refusing what must not become the item's
// bytes. Judges the reply on the session's I/O thread and writes on its sink thread; the
// downloader reads the outcome once the transfer has ended.
class ItemTransferSink : public foundation::URLSessionBodySink {
 public:
  // Writes into |file| (none: every reply is refused) up to |maxSize| bytes held in all.
  ItemTransferSink(std::shared_ptr<DownloadItemFile> file, uint64_t maxSize);

  // A 200 (which starts the item over), or a 206 that continues exactly at the bytes held.
  bool acceptResponse(const foundation::HTTPURLResponse& response) override;
  bool write(const char* data, size_t size) override;

  // What ended the transfer early, for the log; none when nothing did.
  const std::optional<std::string>& refusal() const { return refusal_; }
  // Whether a 200 threw away bytes held before.
  bool startedOver() const { return startedOver_; }

 private:
  const std::shared_ptr<DownloadItemFile> file_;
  const uint64_t maxSize_;
  std::optional<std::string> refusal_;
  bool startedOver_ = false;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_ITEM_FILE_H_
