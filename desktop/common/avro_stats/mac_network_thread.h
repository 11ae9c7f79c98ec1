// MacNetworkThread: the network thread's HTTP transport. It owns a URL session made on the
// thread when it starts; SendData posts one serialized record with the telemetry headers and
// blocks the thread until the session's completion handler has run. A record counts as
// delivered on 201 and 403; every other status, a transport error or no HTTP reply is a failed
// attempt. No redirect is followed, and a task that never completes (its handler dropped
// unrun) fails the attempt instead of blocking the thread for good.
#ifndef DESKTOP_COMMON_AVRO_STATS_MAC_NETWORK_THREAD_H_
#define DESKTOP_COMMON_AVRO_STATS_MAC_NETWORK_THREAD_H_

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/common/avro_stats/network_thread.h"

namespace foundation {
class URLRequest;
class URLSession;
}  // namespace foundation

class MacNetworkThread : public NetworkThread {
 public:
  MacNetworkThread(std::unique_ptr<MessageContext> context,
                   std::unique_ptr<HeaderProvider> header_provider, std::string host,
                   int32_t port, std::string path, int32_t plain_http);
  // Stops the thread (running what was posted), then releases the session.
  ~MacNetworkThread() override;

  // Shortens the requests' idle time-out; only before Launch.
  void SetRequestTimeoutForTesting(double seconds);

 protected:
  // NetworkThread:
  void CreateSession() override;
  void ReleaseSession() override;
  bool SendData(const std::string& bytes, const std::string& event_name) override;

 private:
  // Sets the provider's header on |request| when its text is one name and one value.
  void AddExtraHeader(foundation::URLRequest* request) const;

  std::shared_ptr<foundation::URLSession> session_;
  double request_timeout_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_MAC_NETWORK_THREAD_H_
