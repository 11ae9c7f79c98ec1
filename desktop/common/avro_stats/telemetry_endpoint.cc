// The two telemetry endpoints; the production host is a build setting.
#include "desktop/common/avro_stats/telemetry_endpoint.h"

#include "build/build_settings.h"

namespace {

// Both endpoints share this path.
constexpr char kTelemetryPath[] = "/v1/binary";
constexpr char kTestHost[] = "127.0.0.1";
constexpr int32_t kTestPort = 9000;
constexpr int32_t kProductionPort = 443;

}  // namespace

// In test mode this is plain HTTP to the loopback collector on port 9000, otherwise HTTPS on port
// 443 to the build's host; the verbosity limit is 1, or 0 when restricted.
TelemetryEndpoint GetTelemetryEndpoint(bool test, bool restrict_verbosity) {
  TelemetryEndpoint endpoint;
  endpoint.plain_http = test ? 1 : 0;
  endpoint.host = test ? kTestHost : KELVO_TELEMETRY_HOST;
  endpoint.port = test ? kTestPort : kProductionPort;
  endpoint.path = kTelemetryPath;
  endpoint.max_verbosity = restrict_verbosity ? 0 : 1;
  return endpoint;
}
