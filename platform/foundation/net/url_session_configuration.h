// The configuration a session is made with. The platform's default configuration is the only
// one the installer uses; it carries no setting of its own here (proxies come from the
// environment, trust from the system store).
#ifndef PLATFORM_FOUNDATION_NET_URL_SESSION_CONFIGURATION_H_
#define PLATFORM_FOUNDATION_NET_URL_SESSION_CONFIGURATION_H_

namespace foundation {

class URLSessionConfiguration {
 public:
  // The default configuration.
  static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_CONFIGURATION_H_
