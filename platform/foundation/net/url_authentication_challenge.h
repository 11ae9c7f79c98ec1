// An authentication challenge handed to a session delegate, and the answers it can give. The
// session raises only server-trust challenges: one for each https request, before any byte of it
// is sent, carrying the ServerTrust of the connection that will carry it (a kept connection's
// is that of its first handshake).
#ifndef PLATFORM_FOUNDATION_NET_URL_AUTHENTICATION_CHALLENGE_H_
#define PLATFORM_FOUNDATION_NET_URL_AUTHENTICATION_CHALLENGE_H_

#include <memory>
#include <string>
#include <utility>

#include "platform/base/callback.h"
#include "platform/foundation/net/server_trust.h"

namespace foundation {

inline constexpr char kURLAuthenticationMethodServerTrust[] =
    "NSURLAuthenticationMethodServerTrust";

// The delegate's answer; the values are the platform's.
enum class URLSessionAuthChallengeDisposition {
  kUseCredential = 0,
  kPerformDefaultHandling = 1,
  kCancelAuthenticationChallenge = 2,
};

// A credential that accepts a server's trust.
class URLCredential {
 public:
  // A credential for |trust|.
  static std::shared_ptr<URLCredential> credentialForTrust(std::shared_ptr<ServerTrust> trust) {
    return std::shared_ptr<URLCredential>(new URLCredential(std::move(trust)));
  }
  const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

 private:
  explicit URLCredential(std::shared_ptr<ServerTrust> trust) : trust_(std::move(trust)) {}
  std::shared_ptr<ServerTrust> trust_;
};

class URLAuthenticationChallenge {
 public:
  URLAuthenticationChallenge(std::string host, std::shared_ptr<ServerTrust> trust)
      : host_(std::move(host)), trust_(std::move(trust)) {}

  // The protection space's authentication method.
  const char* authenticationMethod() const { return kURLAuthenticationMethodServerTrust; }
  // The protection space's host.
  const std::string& host() const { return host_; }
  // The protection space's server trust.
  const std::shared_ptr<ServerTrust>& serverTrust() const { return trust_; }

 private:
  std::string host_;
  std::shared_ptr<ServerTrust> trust_;
};

// Answers a challenge; callable from any thread. Dropping it unanswered cancels the challenge.
using ChallengeCompletionHandler =
    base::OnceCallback<void(URLSessionAuthChallengeDisposition, std::shared_ptr<URLCredential>)>;

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_AUTHENTICATION_CHALLENGE_H_
