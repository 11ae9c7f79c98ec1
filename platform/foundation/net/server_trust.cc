// Server-trust evaluation: the chain was verified by the connection; revocation is judged here
// from OCSP answers verified against the same trust store.
#include "platform/foundation/net/server_trust.h"

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <curl/curl.h>

#include <map>

#include "platform/base/logging.h"
#include "platform/foundation/net/curl_options.h"

namespace foundation {
namespace {

// An OCSP answer is small; a responder that sends more is not one.
constexpr size_t kMaxOcspAnswerBytes = 1 << 20;
// This bounds the whole request to a responder, connecting included. A slow responder then gives
// no answer instead of holding up the caller.
constexpr long kOcspFetchTimeoutSeconds = 10;
// Clock skew allowed on an answer's validity period.
constexpr long kOcspValiditySkewSeconds = 300;

// A libcurl write callback. Returning fewer bytes than offered makes libcurl end the transfer with
// a write error. For example, with 1048000 bytes kept, a 1000-byte chunk would pass the cap of
// 1048576 and stop the fetch.
size_t AppendCapped(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  size_t n = size * count;
  if (out->size() + n > kMaxOcspAnswerBytes) return 0;
  out->append(data, n);
  return n;
}

// The binary SHA-256 of the certificate is the cache key; it is empty when hashing fails.
std::string CertificateDigest(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &digest_len) != 1) return std::string();
  return std::string(reinterpret_cast<char*>(digest), digest_len);
}

// Answers fetched from responders for the run, by the SHA-256 of the certificate they are about:
// every connection to a server presents the same certificate, and asking again each time would
// cost a round trip to the responder before every request.
std::mutex g_fetched_answers_lock;
// Never freed; read and written only under g_fetched_answers_lock.
std::map<std::string, std::string>& FetchedAnswers() {
  static auto* const answers = new std::map<std::string, std::string>();
  return *answers;
}

}  // namespace

// Takes what revocation checks need from a finished handshake: the verified chain with the leaf
// first, the context's trust store, and a copy of any stapled answer. Each is held by its own
// reference, so the object outlives the connection. Returns null when there is no verified chain.
std::shared_ptr<ServerTrust> ServerTrust::FromConnection(ssl_st* ssl, std::string host) {
  STACK_OF(X509)* verified = SSL_get0_verified_chain(ssl);
  X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
  if (!verified || sk_X509_num(verified) == 0 || !store) return nullptr;
  std::shared_ptr<ServerTrust> trust(new ServerTrust());
  trust->host_ = std::move(host);
  trust->chain_ = X509_chain_up_ref(verified);
  X509_STORE_up_ref(store);
  trust->store_ = store;
  const unsigned char* staple = nullptr;
  long staple_len = SSL_get_tlsext_status_ocsp_resp(ssl, &staple);
  if (staple && staple_len > 0) {
    trust->staple_.assign(reinterpret_cast<const char*>(staple), staple_len);
  }
  return trust;
}

ServerTrust::~ServerTrust() {
  sk_X509_pop_free(chain_, X509_free);
  X509_STORE_free(store_);
}

// Without the OCSP flag, revocation is not checked and the trust passes. With the flag, a revoked
// certificate always fails, and an unknown status fails only when a positive response is required.
bool ServerTrust::EvaluateWithRevocationFlags(uint32_t flags) {
  if (!(flags & kRevocationOCSPMethod)) return true;
  switch (RevocationStatus()) {
    case Status::kGood:
      return true;
    case Status::kRevoked:
      return false;
    case Status::kUnknown:
      return !(flags & kRevocationRequirePositiveResponse);
  }
  return false;
}

// The status is worked out once per object and then served from status_. The lock makes concurrent
// callers wait for that first evaluation, which may include a network fetch. A staple is tried
// first, and the responder is asked only when the staple is missing or settles nothing.
ServerTrust::Status ServerTrust::RevocationStatus() {
  std::lock_guard<std::mutex> hold(lock_);
  if (status_) return *status_;
  Status status = staple_.empty() ? Status::kUnknown : StatusFromAnswer(staple_);
  if (status == Status::kUnknown) status = FetchedStatus();
  status_ = status;
  return status;
}

ServerTrust::Status ServerTrust::FetchedStatus() const {
  // Without a digest there is no cache key, so the status stays unknown and nothing is fetched.
  const std::string leaf = CertificateDigest(sk_X509_value(chain_, 0));
  if (leaf.empty()) return Status::kUnknown;
  {
    std::lock_guard<std::mutex> hold(g_fetched_answers_lock);
    auto kept = FetchedAnswers().find(leaf);
    // An answer that has run out of validity since is asked for again.
    if (kept != FetchedAnswers().end()) {
      Status status = StatusFromAnswer(kept->second);
      if (status != Status::kUnknown) return status;
    }
  }
  // The fetch runs outside the cache lock, so a slow responder does not hold up lookups for other
  // certificates. Two trusts for the same leaf may both fetch; the later answer replaces the
  // earlier one.
  std::string answer = FetchAnswer();
  Status status = answer.empty() ? Status::kUnknown : StatusFromAnswer(answer);
  // Only an answer that says something is kept: an unreachable responder is asked again.
  if (status != Status::kUnknown) {
    std::lock_guard<std::mutex> hold(g_fetched_answers_lock);
    FetchedAnswers()[leaf] = std::move(answer);
  }
  return status;
}

// Good or revoked is reached only when every step succeeds: the response is successful, its
// signature verifies against the chain and the store, it has an entry for this leaf and issuer,
// and its validity window holds within 300 seconds of skew, with no age limit. Any other outcome
// is unknown.
ServerTrust::Status ServerTrust::StatusFromAnswer(const std::string& der) const {
  X509* leaf = sk_X509_value(chain_, 0);
  // A chain of one is a trusted leaf that issued itself.
  X509* issuer = sk_X509_num(chain_) > 1 ? sk_X509_value(chain_, 1) : leaf;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
  if (!response) return Status::kUnknown;
  Status status = Status::kUnknown;
  OCSP_BASICRESP* basic = nullptr;
  OCSP_CERTID* id = nullptr;
  if (OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL &&
      (basic = OCSP_response_get1_basic(response)) != nullptr &&
      OCSP_basic_verify(basic, chain_, store_, 0) > 0 &&
      (id = OCSP_cert_to_id(nullptr, leaf, issuer)) != nullptr) {
    int cert_status = 0, reason = 0;
    ASN1_GENERALIZEDTIME *revoked_at = nullptr, *this_update = nullptr, *next_update = nullptr;
    if (OCSP_resp_find_status(basic, id, &cert_status, &reason, &revoked_at, &this_update,
                              &next_update) == 1 &&
        OCSP_check_validity(this_update, next_update, kOcspValiditySkewSeconds, -1) == 1) {
      if (cert_status == V_OCSP_CERTSTATUS_GOOD) status = Status::kGood;
      if (cert_status == V_OCSP_CERTSTATUS_REVOKED) status = Status::kRevoked;
    }
  }
  // The OpenSSL free functions accept null, so whichever step stopped the chain, each object is
  // released.
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(response);
  return status;
}

// Posts a DER OCSP request for the leaf to the first responder URL the leaf names. Returns the raw
// body, or an empty string on any failure; the caller decides what the body means.
std::string ServerTrust::FetchAnswer() const {
  X509* leaf = sk_X509_value(chain_, 0);
  X509* issuer = sk_X509_num(chain_) > 1 ? sk_X509_value(chain_, 1) : leaf;
  STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(leaf);
  std::string url = sk_OPENSSL_STRING_num(urls) > 0 ? sk_OPENSSL_STRING_value(urls, 0) : "";
  X509_email_free(urls);
  if (url.empty()) return std::string();

  OCSP_REQUEST* request = OCSP_REQUEST_new();
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, leaf, issuer);
  unsigned char* request_der = nullptr;
  int request_len = -1;
  // On success, add0 takes ownership of the id, which is why it is cleared before the free below.
  if (request && id && OCSP_request_add0_id(request, id)) {
    id = nullptr;  // now the request's
    request_len = i2d_OCSP_REQUEST(request, &request_der);
  }
  OCSP_CERTID_free(id);
  OCSP_REQUEST_free(request);
  if (request_len <= 0) return std::string();

  std::string answer;
  CURL* easy = curl_easy_init();
  CHECK(easy);
  internal::SetCommonCurlOptions(easy);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/ocsp-request");
  // An empty Expect header keeps libcurl from sending "Expect: 100-continue" and waiting for an
  // interim reply before the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_der);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_len));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kOcspFetchTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendCapped);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  OPENSSL_free(request_der);
  // A reply other than 200 counts as no answer even when a body arrived, and so does a body cut
  // off at the cap.
  if (result != CURLE_OK || status != 200) {
    LOG(WARNING) << "OCSP responder " << url << " gave no answer: " << curl_easy_strerror(result)
                 << ", status " << status;
    return std::string();
  }
  return answer;
}

}  // namespace foundation
