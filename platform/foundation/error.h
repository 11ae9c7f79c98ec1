// Error objects: a domain, an integer code and a dictionary of texts (the user information).
//
// Failures reach delegates as shared, immutable error objects; a null ErrorRef means "no error
// object" where a callback allows one to be missing.
#ifndef PLATFORM_FOUNDATION_ERROR_H_
#define PLATFORM_FOUNDATION_ERROR_H_

#include <map>
#include <memory>
#include <string>

namespace foundation {

// Domain and codes of the URL session's own failures.
inline constexpr char kURLErrorDomain[] = "NSURLErrorDomain";
inline constexpr int kURLErrorUnknown = -1;
inline constexpr int kURLErrorCancelled = -999;
inline constexpr int kURLErrorBadURL = -1000;
inline constexpr int kURLErrorTimedOut = -1001;
inline constexpr int kURLErrorUnsupportedURL = -1002;
inline constexpr int kURLErrorCannotFindHost = -1003;
inline constexpr int kURLErrorCannotConnectToHost = -1004;
inline constexpr int kURLErrorNetworkConnectionLost = -1005;
inline constexpr int kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr int kURLErrorResourceUnavailable = -1008;
inline constexpr int kURLErrorNotConnectedToInternet = -1009;
inline constexpr int kURLErrorAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr int kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr int kURLErrorSecureConnectionFailed = -1200;
inline constexpr int kURLErrorServerCertificateUntrusted = -1202;
inline constexpr int kURLErrorCancelledReasonUserForceQuitApplication = -1;

// User-information keys.
inline constexpr char kLocalizedDescriptionKey[] = "NSLocalizedDescription";
inline constexpr char kErrorFailingURLStringKey[] = "NSErrorFailingURLStringKey";

class Error {
 public:
  using UserInfo = std::map<std::string, std::string>;

  Error(std::string domain, int code, UserInfo user_info = {})
      : domain_(std::move(domain)), code_(code), user_info_(std::move(user_info)) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const UserInfo& user_info() const { return user_info_; }
  // The value of |key| in the user information, or empty.
  std::string UserInfoValue(const std::string& key) const {
    auto it = user_info_.find(key);
    return it == user_info_.end() ? std::string() : it->second;
  }
  // The localized description, or "<domain> error <code>" when there is none.
  std::string description() const {
    std::string text = UserInfoValue(kLocalizedDescriptionKey);
    return text.empty() ? domain_ + " error " + std::to_string(code_) : text;
  }

 private:
  std::string domain_;
  int code_;
  UserInfo user_info_;
};

using ErrorRef = std::shared_ptr<const Error>;

inline ErrorRef MakeError(std::string domain, int code, Error::UserInfo user_info = {}) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(user_info));
}

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_ERROR_H_
