// Loads a whole scripted vendor into a FakeVendorServer from a directory: "vendor.json" there
// holds {"routes": [{"method", "path", "status", "headers": {name: value}, "body" or
// "body_file"}]}, where "body_file" is the plain name of a file beside it (a package, say).
// Lets the standalone server serve a demo without code.
#ifndef TESTING_FAKE_VENDOR_SERVER_VENDOR_SCRIPT_H_
#define TESTING_FAKE_VENDOR_SERVER_VENDOR_SCRIPT_H_

#include <filesystem>
#include <string>

#include "testing/fake_vendor_server/fake_vendor_server.h"

namespace testing {

// Scripts every route of `dir`/vendor.json into `server`; on failure scripts nothing and sets
// `error` to what is wrong and where.
[[nodiscard]] bool LoadVendorScript(const std::filesystem::path& dir, FakeVendorServer* server,
                                    std::string* error);

}  // namespace testing

#endif  // TESTING_FAKE_VENDOR_SERVER_VENDOR_SCRIPT_H_
