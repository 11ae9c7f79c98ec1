// HeaderProvider: supplies the telemetry transport's one further request header as a single
// text, the header name, a colon and the value.
//
// The text is a build setting. The binary keeps it only scrambled (16-bit values made at
// compile time, each keyed by its position), and every call rebuilds it character by character
// into the caller's list, so the provider itself holds no plain copy. The caller owns the copy
// it gets and must wipe it (WipeHeaderText) before freeing it.
#ifndef DESKTOP_COMMON_AVRO_STATS_HEADER_PROVIDER_H_
#define DESKTOP_COMMON_AVRO_STATS_HEADER_PROVIDER_H_

#include "desktop/common/avro_stats/header_text.h"

class HeaderProvider {
 public:
  HeaderProvider() = default;
  HeaderProvider(const HeaderProvider&) = delete;
  HeaderProvider& operator=(const HeaderProvider&) = delete;
  virtual ~HeaderProvider();

  // Appends the header text to |text|, without a terminator.
  virtual void GetHeader(WideHeaderText* text) const;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_HEADER_PROVIDER_H_
