// Ready-made replies for the common scripted answers.
#include "testing/fake_vendor_server/fake_reply.h"

namespace testing {

// static
FakeReply FakeReply::Json(std::string json) {
  FakeReply reply;
  // Only Content-Type is set; the status keeps the struct's default of 200.
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(json);
  return reply;
}

// static
FakeReply FakeReply::Redirect(int status, std::string location) {
  FakeReply reply;
  // The status is taken as given; nothing checks that it is one of the redirect codes.
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}, {"Content-Type", "text/plain"}};
  reply.body = "redirect body";
  return reply;
}

// static
FakeReply FakeReply::Error(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.body = std::move(body);
  return reply;
}

// static
FakeReply FakeReply::Garbage() {
  FakeReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  static constexpr char kGarbage[] = "\x00\xff{\"country\":\x01\x80]]";
  // The explicit length keeps the leading zero byte, where building from a C string would stop;
  // the minus one drops the array's terminating NUL.
  reply.body = std::string(kGarbage, sizeof(kGarbage) - 1);
  return reply;
}

}  // namespace testing
