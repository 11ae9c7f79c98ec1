// Where the telemetry sender posts its records, and how verbose a message it still sends.
#ifndef DESKTOP_COMMON_AVRO_STATS_TELEMETRY_ENDPOINT_H_
#define DESKTOP_COMMON_AVRO_STATS_TELEMETRY_ENDPOINT_H_

#include <cstdint>
#include <string>

struct TelemetryEndpoint {
  // 1: scheme "http"; 0: scheme "https".
  int32_t plain_http = 0;
  std::string host;
  int32_t port = 0;
  std::string path;
  // The largest message verbosity the sender sends.
  int32_t max_verbosity = 0;
};

// The loopback collector when |test| (the switch "test-avro-srv"), else the vendor's telemetry
// host on 443. |restrict_verbosity| lowers the verbosity limit from 1 to 0.
TelemetryEndpoint GetTelemetryEndpoint(bool test, bool restrict_verbosity);

#endif  // DESKTOP_COMMON_AVRO_STATS_TELEMETRY_ENDPOINT_H_
