// The HTTP transport against a loopback collector: what counts as delivered, the request it
// makes, and the rules of the extra header, including the wipe of its working copies.
#include "desktop/common/avro_stats/mac_network_thread.h"

#include <gtest/gtest.h>

#include <mutex>

#include "desktop/common/avro_stats/sender_test_support.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/helpers/peak_resident.h"

namespace {

using sender_test::Collector;
using sender_test::Received;
using sender_test::Step;
using sender_test::TestMessage;

// Sends one message whose first attempt gets |first| and returns what the collector got.
std::vector<Received> SendOnce(Collector& collector, Step first, double timeout_seconds = 30,
                               std::unique_ptr<HeaderProvider> provider =
                                   std::make_unique<HeaderProvider>()) {
  collector.Script({std::move(first)});
  auto thread = sender_test::MakeThread(collector, nullptr, std::move(provider));
  thread->SetRequestTimeoutForTesting(timeout_seconds);
  thread->Launch();
  thread->SetTrafficAllowed(true);
  thread->SendAvroMessage(std::make_unique<TestMessage>());
  thread->Shutdown();
  return collector.AllReceived();
}

// Only the status counts, whatever the body: a 201 or 403 whose body is far past what the
// transport keeps of it is delivered after one post (a 403 is never retried); any other status
// is retried.
TEST(MacNetworkThreadTest, OnlyCreatedAndForbiddenCountAsDelivered) {
  const std::string large(1 << 20, 'x');
  const struct {
    const char* name;
    Step first;
    double timeout_seconds;
    bool delivered;
  } kCases[] = {
      {"201", Step{201}, 30, true},
      {"403", Step{403}, 30, true},
      {"201 with a 1 MiB body", Step{201, {}, {}, {}, large}, 30, true},
      {"403 with a 1 MiB body", Step{403, {}, {}, {}, large}, 30, true},
      {"500 with a 1 MiB body", Step{500, {}, {}, {}, large}, 30, false},
      {"200", Step{200}, 30, false},
      {"204", Step{204}, 30, false},
      {"500", Step{500}, 30, false},
      {"redirect, not followed", Step{307, {}, {}, "/elsewhere"}, 30, false},
      {"time-out", Step{201, base::Milliseconds(2500)}, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Collector collector;
    std::vector<Received> received = SendOnce(collector, c.first, c.timeout_seconds);
    // A failed attempt is retried; the retry gets 201.
    ASSERT_EQ(received.size(), c.delivered ? 1u : 2u);
    // The retry carries the same message, as the next attempt.
    sender_test::Decoded first = sender_test::Decode(received[0].body);
    sender_test::Decoded last = sender_test::Decode(received.back().body);
    EXPECT_EQ(first.uuid, last.uuid);
    EXPECT_EQ(last.counters.send_attempts_total, c.delivered ? 0 : 1);
    EXPECT_EQ(collector.elsewhere_requests(), 0);
  }
}

// A reply whose body runs to hundreds of MiB costs the process almost nothing: the transport
// keeps none of it past a small bound, and the reply's status still counts, after one post.
TEST(MacNetworkThreadTest, HugeReplyBodyIsNotHeldAndItsStatusCounts) {
  testing::FakeVendorServer server;
  ASSERT_TRUE(server.Start());
  constexpr uint64_t kBodyBytes = uint64_t{256} << 20;
  const std::string unit(4096, 'x');
  for (int status : {201, 403}) {
    SCOPED_TRACE(status);
    server.ClearRequests();
    testing::FakeReply reply;
    reply.status = status;
    reply.generated = testing::FakeReply::Generated{"", unit, kBodyBytes / unit.size(), ""};
    server.Route("POST", sender_test::kPath, reply);
    const uint64_t residentBefore = ResetPeakResidentKb();
    std::unique_ptr<MacNetworkThread> thread = sender_test::MakeThread(server.http_port());
    thread->Launch();
    thread->SetTrafficAllowed(true);
    thread->SendAvroMessage(std::make_unique<TestMessage>());
    thread->Shutdown();
    EXPECT_EQ(server.RequestsTo(sender_test::kPath).size(), 1u);
    EXPECT_LT(PeakResidentGrowthKb(residentBefore), uint64_t{32} * 1024);
  }
}

TEST(MacNetworkThreadTest, PostsTheRecordWithTheTelemetryHeaders) {
  Collector collector;
  std::vector<Received> received = SendOnce(collector, Step{201});
  ASSERT_EQ(received.size(), 1u);
  const Received& request = received[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/binary");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-tlm");
  EXPECT_EQ(request.Header("User-Agent").value_or("").rfind("Kelvo NetInstaller/", 0), 0u);
  // A zero byte and the schema identifier 1386, big-endian.
  EXPECT_EQ(request.body.substr(0, 5), std::string("\x00\x00\x00\x05\x6a", 5));
  EXPECT_TRUE(sender_test::Decode(request.body).ok);

  WideHeaderText wide;
  HeaderProvider().GetHeader(&wide);
  const std::string text(wide.begin(), wide.end());
  const size_t colon = text.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(request.Header(text.substr(0, colon)), text.substr(colon + 1));
}

// Every buffer of header text freed while it is set, with whether it held only "0" characters.
struct FreedBuffers {
  static void Observe(const void* data, size_t count, size_t element_size) {
    bool wiped = true;
    for (size_t i = 0; i < count; ++i) {
      const auto* element = static_cast<const unsigned char*>(data) + i * element_size;
      uint32_t value = 0;
      memcpy(&value, element, element_size);
      wiped = wiped && value == '0';
    }
    std::lock_guard<std::mutex> hold(lock);
    buffers.push_back({count, wiped});
  }

  struct Buffer {
    size_t count;
    bool wiped;
  };
  static inline std::mutex lock;
  static inline std::vector<Buffer> buffers;
};

TEST(MacNetworkThreadTest, ExtraHeaderRulesAndWipedWorkingCopies) {
  const struct {
    const wchar_t* text;
    const char* name;
    std::optional<std::string> value;
    size_t freed_buffers;  // the wide list, and its UTF-8 form when it converts
  } kCases[] = {
      {L"  X-Tlm-Key \t:  abc  ", "X-Tlm-Key", "abc", 2},
      {L"X-Tlm-Key:a:b", "X-Tlm-Key", std::nullopt, 2},
      {L"X-Tlm-Key abc", "X-Tlm-Key", std::nullopt, 2},
      {L"X-Tlm-Key:caf\u00e9", "X-Tlm-Key", "caf\xc3\xa9", 2},
      {L"X-Tlm-Key:\xD800", "X-Tlm-Key", std::nullopt, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.name << " from text #" << (&c - kCases));
    FreedBuffers::buffers.clear();
    SetHeaderTextFreeObserverForTesting(&FreedBuffers::Observe);
    Collector collector;
    std::vector<Received> received =
        SendOnce(collector, Step{201}, 30, std::make_unique<sender_test::FixedHeaderProvider>(c.text));
    SetHeaderTextFreeObserverForTesting(nullptr);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Header(c.name), c.value);
    std::lock_guard<std::mutex> hold(FreedBuffers::lock);
    ASSERT_EQ(FreedBuffers::buffers.size(), c.freed_buffers);
    for (const auto& buffer : FreedBuffers::buffers) {
      EXPECT_GT(buffer.count, 0u);
      EXPECT_TRUE(buffer.wiped);
    }
  }
}

}  // namespace
