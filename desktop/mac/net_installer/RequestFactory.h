// The factory of every HTTP request the installer sends: it fixes the cache policy (always to
// the origin), the time-out and the "User-Agent" that identifies the installer to its servers.
// Callers set the method, body and further headers themselves.
#ifndef DESKTOP_MAC_NET_INSTALLER_REQUESTFACTORY_H_
#define DESKTOP_MAC_NET_INSTALLER_REQUESTFACTORY_H_

#include <string>

#include "platform/base/url.h"
#include "platform/foundation/net/url_request.h"

// Seconds without a byte after which a request of the factory fails.
inline constexpr double kRequestTimeoutInterval = 30.0;

// A GET of |url| that ignores local cache data, with the 30-second time-out and the installer's
// "User-Agent". Safe to call from any thread.
foundation::URLRequest CreateRequestWithUserAgent(const base::Url& url);
// As above for the URL text |url|; a text that is not a URL gives a request that fails as a bad
// URL when it is sent.
foundation::URLRequest CreateRequestWithUserAgent(const std::string& url);

// "Kelvo NetInstaller/<bundle short version> Mac OS X/<major>.<minor>.<patch>".
std::string InstallerUserAgent();

#endif  // DESKTOP_MAC_NET_INSTALLER_REQUESTFACTORY_H_
