// Constants that name this build of the installer: product, versions, update stream and the
// geolocation endpoint. They take no input and never change during a run.
#ifndef DESKTOP_MAC_NET_INSTALLER_BUILDCONSTANTS_H_
#define DESKTOP_MAC_NET_INSTALLER_BUILDCONSTANTS_H_

#include <cstdint>
#include <string>

const char* ProductDisplayName();
const char* ProductShortId();
// https, the update host, "/me/".
const std::string& GeolocationServiceURL();
uint32_t UpdateProtocolVersion();
// "131.0.5877.111": formatted once, then the same process-lifetime text on every call.
const std::string& InstallerVersionString();
const char* InstallerUpdateStream();

#endif  // DESKTOP_MAC_NET_INSTALLER_BUILDCONSTANTS_H_
