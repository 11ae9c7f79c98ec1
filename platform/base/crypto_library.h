// The process's set-up of the crypto and TLS library (OpenSSL).
#ifndef PLATFORM_BASE_CRYPTO_LIBRARY_H_
#define PLATFORM_BASE_CRYPTO_LIBRARY_H_

namespace base {

// Before any other use of the library: exit must not tear it down under threads still in it.
void InitCryptoLibraryWithoutExitCleanUp();

}  // namespace base

#endif  // PLATFORM_BASE_CRYPTO_LIBRARY_H_
