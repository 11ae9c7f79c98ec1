// Helpers of the sender tests: a loopback collector that scripts a status, a delay and a body per
// request and records what it got, messages that count their own destruction and can be told
// apart in a decoded body, and the message context the installer builds.
#ifndef DESKTOP_COMMON_AVRO_STATS_SENDER_TEST_SUPPORT_H_
#define DESKTOP_COMMON_AVRO_STATS_SENDER_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "avro/avro_value.h"
#include "avro/value_serializer_impl.h"
#include "desktop/common/avro_stats/avro_message.h"
#include "desktop/common/avro_stats/diagnostic_counters.h"
#include "desktop/common/avro_stats/extra_parts_writer.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/installer_event_schema.h"
#include "desktop/common/avro_stats/mac_network_thread.h"
#include "desktop/common/avro_stats/message_context.h"
#include "platform/base/logging.h"
#include "platform/base/scoped_temp_dir.h"

namespace sender_test {

inline constexpr char kPath[] = "/v1/binary";

// One scripted answer: the status, a delay before the status line, something to do (on the
// server's thread) when the request has arrived, before answering, and the reply's body.
struct Step {
  int status = 201;
  base::TimeDelta delay{};
  std::function<void()> on_arrival = {};
  // With a redirect status: where to.
  std::string location = {};
  std::string body = {};
};

// One request as the collector got it, and the status it answered.
struct Received {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;

  // The value of header |name| (case ignored), or none.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
  }
};

// The loopback collector: answers POSTs to kPath with the scripted steps in order, then 201.
// Every connection serves one request, so that stopping never waits for an idle keep-alive.
class Collector {
 public:
  Collector() {
    server_.set_keep_alive_max_count(1);
    server_.Post(kPath, [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    });
    server_.Post("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
      elsewhere_.fetch_add(1);
      response.status = 201;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The server's stop does nothing until its accept loop has begun, and a collector stopped
    // sooner (a test that sends nothing) would leave the listener in accept for ever. A request
    // of our own that gets an answer, whatever it is, shows that the loop runs.
    if (port_ > 0) {
      httplib::Client probe("127.0.0.1", port_);
      // Only a broken listener meets this bound; a loaded machine answers well within it.
      probe.set_read_timeout(std::chrono::seconds(60));
      EXPECT_TRUE(probe.Get("/"));
    }
  }
  ~Collector() { Stop(); }

  // Appends answers for the next requests.
  void Script(std::vector<Step> steps) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Step& step : steps) script_.push_back(std::move(step));
  }
  // Every status in order, no delay.
  void ScriptStatuses(const std::vector<int>& statuses) {
    std::vector<Step> steps;
    for (int status : statuses) steps.push_back(Step{status});
    Script(std::move(steps));
  }

  // Waits until |count| requests have arrived (false after |timeout|).
  bool WaitForRequests(size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [&] { return received_.size() >= count; });
  }
  std::vector<Received> AllReceived() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  int elsewhere_requests() const { return elsewhere_.load(); }
  int port() const { return port_; }
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response) {
    Step step;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!script_.empty()) {
        step = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (step.on_arrival) step.on_arrival();
    Received received{request.method, request.path, {}, request.body, step.status};
    for (const auto& [name, value] : request.headers) received.headers.emplace_back(name, value);
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(std::move(received));
    }
    changed_.notify_all();
    if (step.delay > base::TimeDelta::zero()) std::this_thread::sleep_for(step.delay);
    response.status = step.status;
    if (!step.location.empty()) response.set_header("Location", step.location);
    if (!step.body.empty()) response.set_content(step.body, "application/octet-stream");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> elsewhere_{0};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Step> script_;
  std::vector<Received> received_;
};

// The UUID of every test message: a process-wide counter, so that a body names its message.
inline std::atomic<int>& UuidCounter() {
  static std::atomic<int> counter{0};
  return counter;
}
inline thread_local int t_last_uuid = 0;
inline std::string CountingUuid() {
  t_last_uuid = ++UuidCounter();
  char text[40];
  snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", t_last_uuid);
  return text;
}

// Puts CountingUuid behind every message made while it lives.
class ScopedCountingUuids {
 public:
  ScopedCountingUuids() { AvroMessage::SetUuidSourceForTesting(&CountingUuid); }
  ~ScopedCountingUuids() { AvroMessage::SetUuidSourceForTesting(nullptr); }
};

// A message that knows its UUID number and counts its destruction.
class TestMessage : public AvroMessage {
 public:
  // |destroyed| (may be null) is incremented by the destructor.
  explicit TestMessage(bool priority = false, int32_t verbosity = 1,
                       std::atomic<int>* destroyed = nullptr)
      : AvroMessage("controller_launched", "installer_event"),
        id_(t_last_uuid),
        priority_(priority),
        verbosity_(verbosity),
        destroyed_(destroyed) {}
  ~TestMessage() override {
    if (destroyed_) destroyed_->fetch_add(1);
  }

  int32_t GetVerbosity() const override { return verbosity_; }
  bool IsPriority() const override { return priority_; }
  void FillDetails(avro::AvroValue*) const override {}

  // The number in the message's UUID (0 without ScopedCountingUuids).
  int id() const { return id_; }

 private:
  const int id_;
  const bool priority_;
  const int32_t verbosity_;
  std::atomic<int>* const destroyed_;
};

// Sends log lines to a file of its own while it lives, with the sender's verbose lines on.
class ScopedLogCapture {
 public:
  ScopedLogCapture() {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    path_ = (dir_.GetPath() / "log").string();
    EXPECT_TRUE(logging::InitLogging({path_}));
    logging::SetVModule("stat_sender_impl=5");
  }
  ~ScopedLogCapture() {
    logging::SetVModule("");
    logging::CloseLogFile();
  }
  std::string Contents() const {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  base::ScopedTempDir dir_;
  std::string path_;
};

// A provider of any header text, for the transport's header rules.
class FixedHeaderProvider : public HeaderProvider {
 public:
  explicit FixedHeaderProvider(std::wstring text) : text_(std::move(text)) {}
  void GetHeader(WideHeaderText* text) const override {
    text->insert(text->end(), text_.begin(), text_.end());
  }

 private:
  const std::wstring text_;
};

// The context the statistics collector builds: the installer_event schema with an extra-parts
// writer, so that every record carries the diagnostic counters.
inline std::unique_ptr<MessageContext> MakeContext() {
  return std::make_unique<MessageContext>(
      std::make_unique<ExtraPartsWriter>("session-guid", ""),
      std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(),
      "Kelvo ZQ Installer", "131.0.5877.111", "Stable", std::nullopt);
}

// A network thread posting over plain http to kPath on loopback |port| with a near-zero
// back-off that records each failure count it was asked about.
inline std::unique_ptr<MacNetworkThread> MakeThread(
    int port, std::vector<int32_t>* retry_counts = nullptr,
    std::unique_ptr<HeaderProvider> provider = std::make_unique<HeaderProvider>()) {
  auto thread = std::make_unique<MacNetworkThread>(MakeContext(), std::move(provider),
                                                   "127.0.0.1", port, kPath, 1);
  thread->SetRetryDelayForTesting([retry_counts](int32_t failures) {
    if (retry_counts) retry_counts->push_back(failures);
    return base::Milliseconds(1);
  });
  return thread;
}

// The same, posting to |collector|.
inline std::unique_ptr<MacNetworkThread> MakeThread(
    const Collector& collector, std::vector<int32_t>* retry_counts = nullptr,
    std::unique_ptr<HeaderProvider> provider = std::make_unique<HeaderProvider>()) {
  return MakeThread(collector.port(), retry_counts, std::move(provider));
}

// What a body says about its message and the sender.
struct Decoded {
  bool ok = false;
  int uuid = 0;
  int32_t session_id = 0;
  DiagnosticCounters counters;
};

inline Decoded Decode(const std::string& body) {
  Decoded decoded;
  // A zero byte and the schema identifier come first.
  if (body.size() < 5 || body[0] != 0) return decoded;
  avro::ValueSerializerImpl serializer;
  std::unique_ptr<avro::AvroValue> root = serializer.Deserialize(
      GetInstallerEventSchema(), std::string_view(body).substr(5));
  if (!root) return decoded;
  const std::string uuid = root->GetByPath("TLMMessageUUID")->GetString();
  decoded.uuid = std::atoi(uuid.substr(uuid.rfind('-') + 1).c_str());
  decoded.session_id = root->GetByPath("installer_event.message_session_id")->GetInt();
  avro::AvroValue* data = root->GetByPath("installer_event.diagnostic_data");
  decoded.counters.dumped_messages_total = data->GetChildByName("dumped_messages_total")->GetInt();
  decoded.counters.dumps_total = data->GetChildByName("dumps_total")->GetInt();
  decoded.counters.messages_total = data->GetChildByName("messages_total")->GetInt();
  decoded.counters.send_attempts_total = data->GetChildByName("send_attempts_total")->GetInt();
  decoded.counters.successfully_sent_total =
      data->GetChildByName("successfully_sent_total")->GetInt();
  decoded.ok = true;
  return decoded;
}

// The UUID numbers of the bodies in arrival order.
inline std::vector<int> UuidsOf(const std::vector<Received>& received) {
  std::vector<int> uuids;
  for (const Received& r : received) uuids.push_back(Decode(r.body).uuid);
  return uuids;
}

}  // namespace sender_test

#endif  // DESKTOP_COMMON_AVRO_STATS_SENDER_TEST_SUPPORT_H_
