// Where a data task's reply body goes instead of the delegate queue: called on the session's
// I/O thread, in order, so that a large body reaches its file without crossing threads or being
// held. The delegate still hears how many bytes were taken, and the completion comes last as
// ever; once the completion has been delivered the sink is called no more.
#ifndef PLATFORM_FOUNDATION_NET_URL_SESSION_BODY_SINK_H_
#define PLATFORM_FOUNDATION_NET_URL_SESSION_BODY_SINK_H_

#include <cstddef>

#include "platform/foundation/net/http_url_response.h"

namespace foundation {

class URLSessionBodySink {
 public:
  virtual ~URLSessionBodySink() = default;

  // The final reply's header arrived (a followed redirect's never comes here). False refuses
  // the reply: the task then fails before any of its body is taken.
  virtual bool acceptResponse(const HTTPURLResponse& response) = 0;
  // Takes the next |size| bytes of the body; false fails the task.
  virtual bool write(const char* data, size_t size) = 0;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_BODY_SINK_H_
