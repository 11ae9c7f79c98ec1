# Build settings: the vendor's hosts and other values that are the build's, not the source's.
# The defaults live under the reserved ".test" domain, where the test rig serves them.
set(KELVO_UPDATE_HOST "update.kelvo.test" CACHE STRING "Host of the update server")
set(KELVO_CONFIG_HOST "config.kelvo.test" CACHE STRING "Host of the pre-install configuration service")
set(KELVO_ADDONS_HOST "addons.kelvo.test" CACHE STRING "Host of the fixed extension download")
set(KELVO_TELEMETRY_HOST "telemetry.kelvo.test" CACHE STRING "Host of the telemetry endpoint")
set(KELVO_WEB_HOST "www.kelvo.test" CACHE STRING "Host of the vendor's web pages")
set(KELVO_VENDOR_DOMAIN "kelvo.test" CACHE STRING "Domain every vendor host belongs to")
set(KELVO_TELEMETRY_HEADER "X-Kelvo-Telemetry-Key:0000000000000000000000000000000000000000000000" CACHE STRING
    "The telemetry transport's fixed request header, name:value")
set(KELVO_CODE_SIGNING_ANCHORS "" CACHE FILEPATH
    "PEM file with the anchors of code-signature checks (empty: the installer bundle's own)")
set(KELVO_TEAM_IDENTIFIER "KELVOTEAM1" CACHE STRING "Team identifier the browser's signature must name")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/build/build_settings.h @ONLY)
