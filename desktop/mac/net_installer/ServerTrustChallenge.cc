// Server-trust challenges of the engine's transfers.
#include "desktop/mac/net_installer/ServerTrustChallenge.h"

#include <memory>
#include <string_view>

#include "desktop/mac/net_installer/InstallerData.h"
#include "platform/base/logging.h"

namespace {

constexpr char kEvaluationFailedMessage[] =
    "downloader: authentication challenge did fail (SecTrustEvaluate)";

}  // namespace

void AnswerServerTrustChallenge(const foundation::URLAuthenticationChallenge& challenge,
                                foundation::ChallengeCompletionHandler completion,
                                const char* challengeMessage) {
  using Disposition = foundation::URLSessionAuthChallengeDisposition;
  if (std::string_view(challenge.authenticationMethod()) !=
      foundation::kURLAuthenticationMethodServerTrust) {
    std::move(completion)(Disposition::kUseCredential, nullptr);
    return;
  }
  LOG(INFO) << challengeMessage;
  const std::shared_ptr<foundation::ServerTrust>& trust = challenge.serverTrust();
  // The evaluation answers trusted or not; an untrusted or revoked chain is an evaluation that
  // fails, so there is no separate result to read afterwards.
  if (!trust || !trust->EvaluateWithRevocationFlags(RevocationFlags())) {
    LOG(ERROR) << kEvaluationFailedMessage;
    std::move(completion)(Disposition::kCancelAuthenticationChallenge, nullptr);
    return;
  }
  std::move(completion)(Disposition::kUseCredential,
                        foundation::URLCredential::credentialForTrust(trust));
}
