// Where a data task's reply body goes instead of the delegate queue, so that a large body
// reaches its file without being held: the reply's header is judged on the session's I/O thread,
// and the body is written, in order, on the session layer's sink thread (fed through a bounded
// buffer, so that receiving and writing overlap); the two are never called at once. The
// delegate still hears how many bytes were taken, and the completion comes last as ever, after
// the last write; once it has been delivered the sink is called no more.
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
  // Takes the next |size| bytes of the body; false fails the task, and nothing more comes.
  virtual bool write(const char* data, size_t size) = 0;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_BODY_SINK_H_
