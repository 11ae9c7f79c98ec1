// The two endpoints of the telemetry sender and the verbosity limit.
#include "desktop/common/avro_stats/telemetry_endpoint.h"

#include <gtest/gtest.h>

#include "build/build_settings.h"

namespace {

// Covers all four combinations of the two flags; each row gives the expected scheme flag, host,
// port and verbosity limit, and every case expects the same path.
TEST(TelemetryEndpointTest, TestAndProductionEndpoints) {
  const struct {
    bool test;
    bool restrict_verbosity;
    int32_t plain_http;
    const char* host;
    int32_t port;
    int32_t max_verbosity;
  } kCases[] = {
      {true, false, 1, "127.0.0.1", 9000, 1},
      {true, true, 1, "127.0.0.1", 9000, 0},
      {false, false, 0, KELVO_TELEMETRY_HOST, 443, 1},
      {false, true, 0, KELVO_TELEMETRY_HOST, 443, 0},
  };
  for (const auto& c : kCases) {
    // The flags print as 0 or 1 digits, for example "10" for test mode without restriction, so the
    // failing row can be identified.
    SCOPED_TRACE(::testing::Message() << c.test << c.restrict_verbosity);
    TelemetryEndpoint endpoint = GetTelemetryEndpoint(c.test, c.restrict_verbosity);
    EXPECT_EQ(endpoint.plain_http, c.plain_http);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.path, "/v1/binary");
    EXPECT_EQ(endpoint.max_verbosity, c.max_verbosity);
  }
}

}  // namespace
