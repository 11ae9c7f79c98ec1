// What the fake vendor server answers to one request, and the faults it injects while answering.
// A plain value: a test builds one per route (or per request, from a handler).
#ifndef TESTING_FAKE_VENDOR_SERVER_FAKE_REPLY_H_
#define TESTING_FAKE_VENDOR_SERVER_FAKE_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/time.h"

namespace testing {

struct FakeReply {
  // A body made as it is sent and never held whole, for replies far bigger than a test may keep:
  // `head`, `unit` repeated `repeat` times, then `tail`. With kEndless the unit repeats until the
  // client goes away or the server stops, and no length is announced (chunked).
  struct Generated {
    static constexpr uint64_t kEndless = ~uint64_t{0};
    std::string head;
    std::string unit;
    uint64_t repeat = 0;
    std::string tail;
  };

  // 200 with a JSON body.
  static FakeReply Json(std::string json);
  // A redirect (301, 302, 303, 307 or 308) to `location`, with a small body of its own.
  static FakeReply Redirect(int status, std::string location);
  // An error status with a body.
  static FakeReply Error(int status, std::string body);
  // 200 with bytes that are neither JSON nor text.
  static FakeReply Garbage();

  int status = 200;
  // Sent as given; "Content-Type" defaults to "application/octet-stream" when absent here.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
  // When set, the body in place of `body`: shared by every request instead of copied for each,
  // so that a large package is served as fast as the connection takes it.
  std::shared_ptr<const std::string> shared_body = {};

  // Faults.
  // Answer a "Range: bytes=N-" request with 206 and Content-Range; false sends 200 and the whole
  // body, as a server that ignores ranges does. Only a 200 reply is ever cut to a range.
  bool honour_range = true;
  // Close the connection after this many body bytes (of the range sent); the headers still
  // announce the full length.
  std::optional<size_t> cut_after = {};
  // Serve other bytes of the same length (every byte inverted), so a checksum of the scripted
  // body fails; ranges are cut from the inverted bytes, so a resumed download stays consistent.
  bool corrupt = false;
  // Wait this long before sending the status line.
  base::TimeDelta stall_before{};
  // After this many body bytes, wait `stall_for` before sending the rest.
  std::optional<size_t> stall_at = {};
  base::TimeDelta stall_for{};
  // When not empty, the wait at `stall_at` lasts until the test calls
  // FakeVendorServer::Release() with this name (or the server stops) instead of `stall_for`;
  // `stall_at` then counts from the start of the whole body, so that a transfer resumed up to
  // that byte (after the client's idle time-out, say) waits there too.
  std::string stall_until_released = {};
  // Sent in place of `body`; ranges, cuts, corruption and stalls do not apply to it.
  std::optional<Generated> generated = {};
};

}  // namespace testing

#endif  // TESTING_FAKE_VENDOR_SERVER_FAKE_REPLY_H_
