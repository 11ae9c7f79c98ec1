// The library's initialisation without its exit handler.
#include "platform/base/crypto_library.h"

#include <openssl/crypto.h>

namespace base {

void InitCryptoLibraryWithoutExitCleanUp() {
  // A library that cannot initialise fails at its first real use, where the caller sees it.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace base
