// The server-trust object of one TLS connection: the certificate chain that the connection's
// peer and host verification accepted, the OCSP answer the server stapled (if any) and the trust
// store that verified the chain. A delegate evaluates it again with revocation flags of its
// choice. Evaluation may fetch an OCSP answer from the certificate's responder (once a run for
// each certificate) and so may block the calling thread for up to the fetch's time-out; it never
// runs on the session's I/O thread.
#ifndef PLATFORM_FOUNDATION_NET_SERVER_TRUST_H_
#define PLATFORM_FOUNDATION_NET_SERVER_TRUST_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct ssl_st;
struct stack_st_X509;
struct x509_store_st;

namespace foundation {

// Revocation flags: which methods to use and whether a positive answer is required.
inline constexpr uint32_t kRevocationOCSPMethod = 1;
inline constexpr uint32_t kRevocationCRLMethod = 2;
inline constexpr uint32_t kRevocationRequirePositiveResponse = 8;

class ServerTrust {
 public:
  // Captures the trust of the established connection |ssl|; null when it has no verified chain.
  static std::shared_ptr<ServerTrust> FromConnection(ssl_st* ssl, std::string host);
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;
  ~ServerTrust();

  // The host name the chain was verified for.
  const std::string& host() const { return host_; }
  // Whether the chain is trusted under |flags|. A revoked certificate is never trusted; with
  // kRevocationRequirePositiveResponse, only a good OCSP answer (stapled or fetched) is.
  // Flags without kRevocationOCSPMethod check no revocation (no CRL is consulted).
  [[nodiscard]] bool EvaluateWithRevocationFlags(uint32_t flags);

 private:
  enum class Status { kGood, kRevoked, kUnknown };

  ServerTrust() = default;
  // The leaf's revocation status from the staple or, when there is none, from its responder.
  Status RevocationStatus();
  // The status from the responder's answer, fetched once a run for each certificate.
  Status FetchedStatus() const;
  // The status an OCSP answer in DER gives for the leaf; unknown when it does not verify.
  Status StatusFromAnswer(const std::string& der) const;
  // Asks the leaf's OCSP responder; empty when there is none or it cannot be reached.
  std::string FetchAnswer() const;

  std::string host_;
  stack_st_X509* chain_ = nullptr;  // owned, leaf first, anchor last
  x509_store_st* store_ = nullptr;  // owned reference
  std::string staple_;
  std::mutex lock_;
  std::optional<Status> status_;  // guarded by lock_: evaluated once per connection
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_SERVER_TRUST_H_
