// A program that ends while a transfer is still under way: it starts a GET of the URL it is
// given, waits for the first bytes of the body, cancels it and returns from main, so that the
// process's exit runs while the session's I/O thread is still reading from the connection or
// closing it. It starts as the installer does: the program-start set-up of the TLS library
// first, then a use of the library before the session starts (the engine hashes the tracking
// data). At the very end of the exit it uses the library as a session thread still running
// then would. Exits 0 then, 2 when no byte came, 3 on bad usage, 4 when the TLS library no
// longer works at the end of the exit.
//   url_session_exit_probe URL
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/base/crypto_library.h"
#include "platform/base/main_loop.h"
#include "platform/base/sha2.h"
#include "platform/base/url.h"
#include "platform/foundation/net/url_request.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_configuration.h"
#include "platform/foundation/net/url_session_delegate.h"
#include "platform/foundation/net/url_session_task.h"

namespace {

class FirstBytes : public foundation::URLSessionDelegate {
 public:
  bool received = false;
  bool ended = false;

  void didReceiveData(foundation::URLSession*, foundation::URLSessionTask*,
                      const std::string& data) override {
    received |= !data.empty();
  }
  void didCompleteWithError(foundation::URLSession*, foundation::URLSessionTask*,
                            foundation::ErrorRef) override {
    ended = true;
  }
};

// Registered before anything uses the library, so it runs after every exit handler registered
// since, the library's own among them where it has one.
void UseTheTlsLibraryLast() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest("probe", 5, digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) _exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
  if (argc != 2) return 3;
  if (std::atexit(UseTheTlsLibraryLast) != 0) return 3;
  // The engine hashes the tracking data before its first request.
  (void)base::SHA256HashString("tracking data");
  base::MainLoop loop;
  auto delegate = std::make_shared<FirstBytes>();
  std::shared_ptr<foundation::URLSession> session = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration(), delegate,
      loop.task_runner());
  std::shared_ptr<foundation::URLSessionTask> task =
      session->dataTaskWithRequest(foundation::URLRequest(base::Url::Parse(argv[1])));
  task->resume();
  while (!delegate->received && !delegate->ended &&
         loop.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  // Ended as a person's quit ends the installer's downloads: the I/O thread closes the
  // connection while the process exits.
  task->cancel();
  return delegate->received ? 0 : 2;
}
