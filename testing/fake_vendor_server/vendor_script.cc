// Reading of the vendor description file.
#include "testing/fake_vendor_server/vendor_script.h"

#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/json_reader.h"
#include "platform/base/values.h"

namespace testing {

namespace {

// One route as read from the description, held until every route has been checked.
struct ScriptedRoute {
  std::string method;
  std::string path;
  FakeReply reply;
};

// Reads route `index`; false with `error` set when it is malformed.
bool ReadRoute(const std::filesystem::path& dir, const base::Value& value, size_t index,
               ScriptedRoute* route, std::string* error) {
  // The index counts from zero, so the second entry of "routes" is reported as "route 1".
  const std::string where = "route " + std::to_string(index) + ": ";
  if (!value.is_dict()) {
    *error = where + "not an object";
    return false;
  }
  const base::DictValue& dict = value.GetDict();
  const std::string* method = dict.FindString("method");
  const std::string* path = dict.FindString("path");
  // The path must be non-empty and begin with '/'; "x" is refused.
  if (!method || !path || path->empty() || (*path)[0] != '/') {
    *error = where + "needs a \"method\" and a \"path\" starting with /";
    return false;
  }
  route->method = *method;
  route->path = *path;
  // An absent "status" means 200; only 100 to 599 pass, so 42 is refused.
  route->reply.status = dict.FindInt("status").value_or(200);
  if (route->reply.status < 100 || route->reply.status > 599) {
    *error = where + "\"status\" out of range";
    return false;
  }
  if (const base::DictValue* headers = dict.FindDict("headers")) {
    // Header pairs are kept in the dictionary's iteration order; one non-string value, such as 1,
    // refuses the route.
    for (const auto& [name, header_value] : *headers) {
      if (!header_value.is_string()) {
        *error = where + "header \"" + name + "\" is not a string";
        return false;
      }
      route->reply.headers.emplace_back(name, header_value.GetString());
    }
  }
  const std::string* body = dict.FindString("body");
  const std::string* body_file = dict.FindString("body_file");
  // At most one body source is allowed; with neither, this function sets no body.
  if (body && body_file) {
    *error = where + "has both \"body\" and \"body_file\"";
    return false;
  }
  if (body) route->reply.body = *body;
  if (body_file) {
    // Only files beside the description may be served.
    if (body_file->empty() || body_file->find('/') != std::string::npos || *body_file == "." ||
        *body_file == "..") {
      *error = where + "\"body_file\" must be a plain file name";
      return false;
    }
    if (!base::ReadFileToString(dir / *body_file, &route->reply.body)) {
      *error = where + "cannot read " + (dir / *body_file).string();
      return false;
    }
  }
  return true;
}

}  // namespace

bool LoadVendorScript(const std::filesystem::path& dir, FakeVendorServer* server,
                      std::string* error) {
  const std::filesystem::path file = dir / "vendor.json";
  std::string text;
  if (!base::ReadFileToString(file, &text)) {
    *error = "cannot read " + file.string();
    return false;
  }
  std::string parse_error;
  std::optional<base::Value> root =
      base::JSONReader::ReadAndReturnError(text, base::JSON_PARSE_RFC, &parse_error);
  if (!root) {
    *error = file.string() + ": " + parse_error;
    return false;
  }
  // A root that is not an object, such as "[]", gets the same message as an object without a
  // "routes" list.
  const base::ListValue* routes = root->is_dict() ? root->GetDict().FindList("routes") : nullptr;
  if (!routes) {
    *error = file.string() + ": needs an object with a \"routes\" list";
    return false;
  }
  // Each route is parsed into its own slot, and the server is touched only after the loop, so a
  // failed load scripts nothing.
  std::vector<ScriptedRoute> scripted(routes->size());
  size_t index = 0;
  for (const base::Value& value : *routes) {
    if (!ReadRoute(dir, value, index, &scripted[index], error)) {
      *error = file.string() + ": " + *error;
      return false;
    }
    ++index;
  }
  for (ScriptedRoute& route : scripted) {
    // Routes reach the server in file order; the moved-from entries are not used again.
    server->Route(std::move(route.method), std::move(route.path), std::move(route.reply));
  }
  return true;
}

}  // namespace testing
