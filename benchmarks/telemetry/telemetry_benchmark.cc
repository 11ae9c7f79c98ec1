// Drives 10,000 installer events through the stat sender to a loopback collector and reports
// what the main thread feels: the longest Send call, the longest gap between its timer ticks
// while it waits for the final flush, and events per second end to end. Then curl posts the
// same record as many times, for comparison. Run by hand: telemetry_benchmark [events].
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "avro/value_serializer_impl.h"
#include "desktop/common/avro_stats/controller_launched_event.h"
#include "desktop/common/avro_stats/extra_parts_writer.h"
#include "desktop/common/avro_stats/header_provider.h"
#include "desktop/common/avro_stats/installer_event_schema.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/common/avro_stats/stat_sender_impl.h"
#include "desktop/common/avro_stats/telemetry_endpoint.h"
#include "platform/base/command_line.h"
#include "platform/base/crypto_library.h"
#include "platform/base/main_loop.h"
#include "platform/base/run_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts to fractional milliseconds, so Send calls far shorter than a millisecond still print as
// non-zero values with three decimals.
double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A new message per call, so each event gets its own UUID, creation time and sequence number from
// the AvroMessage constructor; the last argument is verbosity 1.
std::unique_ptr<AvroMessage> NewEvent() {
  return std::make_unique<ControllerLaunchedEvent>("full", "{}", true, false, true,
                                                   "--silent", "x86_64", 1);
}

// Keeps ticking on the main loop every millisecond and remembers the longest gap.
struct Ticker {
  void Start() {
    last = Clock::now();
    Tick();
  }
  // The gap is measured before checking |stopped|, so the tick that follows the shutdown callback
  // still counts. Each tick reposts itself 1 ms later on the current task runner and captures
  // |this|, so the Ticker must stay alive until ticking stops.
  void Tick() {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
    if (stopped) return;
    base::GetCurrentTaskRunner()->PostDelayedTask(FROM_HERE, [this] { Tick(); },
                                                  base::Milliseconds(1));
  }
  Clock::time_point last;
  // Starts at zero so the first std::max in Tick takes the first real gap.
  Clock::duration longest{};
  bool stopped = false;
};

}  // namespace

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
  base::CommandLine::Init(argc, argv);
  // A non-numeric argument makes atoi return 0, and then no events are sent and no curl posts are
  // made.
  const int events = argc > 1 ? std::atoi(argv[1]) : 10000;

  httplib::Server collector;
  std::atomic<int> received{0};
  std::string sample;
  // Runs on the server's own threads, so the count is atomic. Only the first request's body is
  // kept, as the sample that curl replays later. Every post is answered with 201.
  collector.Post("/v1/binary", [&](const httplib::Request& request, httplib::Response& response) {
    if (received.fetch_add(1) == 0) sample = request.body;
    response.status = 201;
  });
  // Binds an ephemeral loopback port before the serving thread starts, so the port is known when
  // the endpoint is built below.
  const int port = collector.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until collector.stop() at the end of main, which is why the thread is
  // joined only there.
  std::thread serving([&] { collector.listen_after_bind(); });

  base::ThreadPool::CreateAndStartWithDefaultParams("installer");
  base::MainLoop loop;
  auto context = std::make_unique<MessageContext>(
      std::make_unique<ExtraPartsWriter>("session", ""),
      std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(),
      "Kelvo ZQ Installer", "131.0.5877.111", "Stable", std::nullopt);
  const TelemetryEndpoint endpoint{1, "127.0.0.1", port, "/v1/binary", 1};
  StatSenderImpl sender(std::move(context), std::make_unique<HeaderProvider>(), endpoint);
  // Traffic is allowed before the first Send, so the events are not held back for lack of
  // permission.
  sender.SetTrafficAllowed(true);

  Clock::duration longest_send{};
  const Clock::time_point start = Clock::now();
  // The event is built before |before| is taken, so only the Send call itself is timed;
  // |longest_send| keeps the worst single call.
  for (int i = 0; i < events; ++i) {
    std::unique_ptr<AvroMessage> event = NewEvent();
    const Clock::time_point before = Clock::now();
    sender.Send(std::move(event));
    longest_send = std::max(longest_send, Clock::now() - before);
  }
  const Clock::time_point queued = Clock::now();

  // The ticker starts before SendPendingAndShutdown, so any stall of the main loop during the
  // flush shows up as a long gap.
  Ticker ticker;
  ticker.Start();
  base::RunLoop run;
  const Clock::time_point shutdown_call = Clock::now();
  // The completion callback stops the ticker and quits the run loop. |shutdown_return| measures
  // only how long the call itself blocks, and the flush time runs until |done|.
  sender.SendPendingAndShutdown([&] {
    ticker.stopped = true;
    run.Quit();
  });
  const Clock::duration shutdown_return = Clock::now() - shutdown_call;
  run.Run();
  const Clock::time_point done = Clock::now();

  // "delivered" is the number of requests the collector saw, which can differ from |events|.
  printf("sender: %d events, %d delivered\n", events, received.load());
  printf("  queuing on the main thread: %.1f ms in all, longest Send %.3f ms\n",
         Millis(queued - start), Millis(longest_send));
  printf("  SendPendingAndShutdown returned in %.3f ms; flush took %.1f ms; longest main-loop "
         "gap meanwhile %.3f ms\n",
         Millis(shutdown_return), Millis(done - shutdown_call), Millis(ticker.longest));
  // Rate over the whole span, from the first Send to the completion of the flush.
  printf("  end to end: %.0f events/s\n", events / std::chrono::duration<double>(done - start).count());

  // The tool a user would reach for: curl posting the same record, one process, one connection.
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) return 1;
  const std::string record = (dir.GetPath() / "record.bin").string();
  const std::string config = (dir.GetPath() / "curl.conf").string();
  std::ofstream(record, std::ios::binary) << sample;
  {
    std::ofstream out(config);
    // One curl config for all posts: the header and the data-binary body given once apply to every
    // url line, and each url writes its response to /dev/null. Curl runs as one process.
    out << "silent\nheader = \"Content-Type: application/x-tlm\"\ndata-binary = \"@" << record
        << "\"\n";
    for (int i = 0; i < events; ++i) {
      out << "url = \"http://127.0.0.1:" << port << "/v1/binary\"\noutput = \"/dev/null\"\n";
    }
  }
  // Resets the counter so that only curl's posts are counted.
  received = 0;
  const Clock::time_point curl_start = Clock::now();
  const int status = std::system(("curl --config '" + config + "'").c_str());
  const double curl_seconds = std::chrono::duration<double>(Clock::now() - curl_start).count();
  printf("curl: %d posts (exit %d), %.0f posts/s\n", received.load(), status,
         events / curl_seconds);

  // Stopping the server makes listen_after_bind return, so the join cannot hang.
  collector.stop();
  serving.join();
  return 0;
}
