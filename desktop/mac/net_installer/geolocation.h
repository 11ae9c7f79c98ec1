// The country lookup of an installation: one HTTPS GET of the geolocation endpoint, made as soon
// as the object is created, whose JSON reply names a two-letter country. It ends with exactly one
// call to its delegate, on the thread that created it; it never retries and never follows a
// redirect. It holds a no-idle-sleep power assertion while the request is in flight. It cannot
// cancel its request: the transfer keeps the object alive until it completes.
#ifndef DESKTOP_MAC_NET_INSTALLER_GEOLOCATION_H_
#define DESKTOP_MAC_NET_INSTALLER_GEOLOCATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/url.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/power_assertion.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_delegate.h"

// What the lookup tells its owner; one of the two, once.
class GeolocationDelegate {
 public:
  virtual ~GeolocationDelegate() = default;

  // The request failed at the connection level (a refused certificate included).
  virtual void didGeolocationFailWithError(foundation::ErrorRef error) = 0;
  // A reply arrived and was parsed; the country may still be none.
  virtual void didGeolocationFinish() = 0;
};

class Geolocation : public foundation::URLSessionDelegate,
                    public std::enable_shared_from_this<Geolocation> {
 public:
  // Looks up the country at GeolocationServiceURL() for |delegate|.
  static std::shared_ptr<Geolocation> init(std::weak_ptr<GeolocationDelegate> delegate);
  // Looks up the country at |serverURL|; the request is sent before this returns.
  static std::shared_ptr<Geolocation> initWithDelegate(std::weak_ptr<GeolocationDelegate> delegate,
                                                       const std::string& serverURL);

  Geolocation(const Geolocation&) = delete;
  Geolocation& operator=(const Geolocation&) = delete;
  // Releases a power assertion that is still held.
  ~Geolocation() override;

  // The upper-case country code found; none until a reply with a usable code was parsed.
  const std::optional<std::string>& country() const { return country_; }
  // The delegate, while it is alive.
  std::shared_ptr<GeolocationDelegate> delegate() const { return delegate_.lock(); }
  // The identifier of the power assertion held now; 0 when none.
  foundation::IOPMAssertionID powerBlock() const { return powerBlock_; }

  // An error of the geolocation domain with |description| as its "failure_reason".
  static foundation::ErrorRef errorWithCode(int64_t code, const std::string& description);

  // foundation::URLSessionDelegate:
  void didReceiveData(foundation::URLSession* session, foundation::URLSessionTask* task,
                      const std::string& data) override;
  void willPerformHTTPRedirection(foundation::URLSession* session,
                                  foundation::URLSessionTask* task,
                                  const foundation::HTTPURLResponse& response,
                                  foundation::URLRequest new_request,
                                  foundation::RedirectCompletionHandler completion) override;
  void didReceiveChallenge(foundation::URLSession* session, foundation::URLSessionTask* task,
                           const foundation::URLAuthenticationChallenge& challenge,
                           foundation::ChallengeCompletionHandler completion) override;
  void didCompleteWithError(foundation::URLSession* session, foundation::URLSessionTask* task,
                            foundation::ErrorRef error) override;

 private:
  Geolocation(std::weak_ptr<GeolocationDelegate> delegate, base::Url serverURL);

  // Builds the request and starts it.
  void sendRequest();
  // Takes the power assertion and starts the data task on a new session.
  void startConnectionRequest(const foundation::URLRequest& request);
  // Turns the reply into the country and reports the end.
  void parseResponse();

  std::weak_ptr<GeolocationDelegate> delegate_;
  const base::Url serverURL_;
  std::shared_ptr<foundation::URLSession> session_;
  std::optional<std::string> country_;
  std::string currentDownloadData_;
  // The reply went past its cap and the request was cancelled.
  bool tooLong_ = false;
  foundation::IOPMAssertionID powerBlock_ = 0;
};

// The country named by the JSON reply |json|: its "country" string upper-cased, or none when
// the reply is not an object, the member is missing or not a string, is not two bytes long, or
// is one of the codes that name no country.
std::optional<std::string> ParseGeolocationCountry(std::string_view json);

#endif  // DESKTOP_MAC_NET_INSTALLER_GEOLOCATION_H_
