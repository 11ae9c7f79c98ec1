// How the engine's transfers answer a server-trust challenge: the connection's chain is judged
// again with the engine's revocation flags, and a certificate that fails is refused, which ends
// the transfer as a connection failure. Shared by every session delegate of the engine.
#ifndef DESKTOP_MAC_NET_INSTALLER_SERVERTRUSTCHALLENGE_H_
#define DESKTOP_MAC_NET_INSTALLER_SERVERTRUSTCHALLENGE_H_

#include "platform/foundation/net/url_authentication_challenge.h"

// Answers |challenge| through |completion|: a server-trust challenge is logged with
// |challengeMessage|, then accepted with a credential for its trust or cancelled; any other
// challenge is answered "use credential" without one. May block for an OCSP fetch.
void AnswerServerTrustChallenge(const foundation::URLAuthenticationChallenge& challenge,
                                foundation::ChallengeCompletionHandler completion,
                                const char* challengeMessage);

#endif  // DESKTOP_MAC_NET_INSTALLER_SERVERTRUSTCHALLENGE_H_
