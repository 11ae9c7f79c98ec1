// What a session tells its delegate about its tasks. Every call arrives on the session's
// delegate queue, never inside the call that started the task; for each task the completion
// comes exactly once and last. A method left alone gets the platform's default handling.
#ifndef PLATFORM_FOUNDATION_NET_URL_SESSION_DELEGATE_H_
#define PLATFORM_FOUNDATION_NET_URL_SESSION_DELEGATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/callback.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/http_url_response.h"
#include "platform/foundation/net/url_authentication_challenge.h"
#include "platform/foundation/net/url_request.h"

namespace foundation {

class URLSession;
class URLSessionTask;

// Follows the redirect with the given request, or refuses it with none; any thread.
// Dropping it unanswered refuses.
using RedirectCompletionHandler = base::OnceCallback<void(std::optional<URLRequest>)>;

class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;

  // Bytes of the reply body, in order. Default: ignored.
  virtual void didReceiveData(URLSession* /*session*/, URLSessionTask* /*data_task*/,
                              const std::string& /*data*/) {}
  // A task with a body sink: it took |bytes| more bytes of the body. Default: ignored.
  virtual void didWriteData(URLSession* /*session*/, URLSessionTask* /*data_task*/,
                            uint64_t /*bytes*/) {}
  // A 3xx reply to |response| proposes |new_request|. Default: follow it.
  virtual void willPerformHTTPRedirection(URLSession* /*session*/, URLSessionTask* /*task*/,
                                          const HTTPURLResponse& /*response*/,
                                          URLRequest new_request,
                                          RedirectCompletionHandler completion_handler) {
    std::move(completion_handler)(std::move(new_request));
  }
  // A TLS connection of |task| asks whether its server is trusted. Default: the session's
  // own verification decides.
  virtual void didReceiveChallenge(URLSession* /*session*/, URLSessionTask* /*task*/,
                                   const URLAuthenticationChallenge& /*challenge*/,
                                   ChallengeCompletionHandler completion_handler) {
    std::move(completion_handler)(URLSessionAuthChallengeDisposition::kPerformDefaultHandling,
                                  nullptr);
  }
  // The task ended: |error| is null when a reply was received in full.
  virtual void didCompleteWithError(URLSession* /*session*/, URLSessionTask* /*task*/,
                                    ErrorRef /*error*/) {}
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_DELEGATE_H_
