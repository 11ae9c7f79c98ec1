// The owning holder of one authorization reference: emptying or destroying a holder that holds
// one releases it with its rights. Move-only.
#ifndef AUTHORIZATION_SCOPED_AUTHORIZATION_REF_H_
#define AUTHORIZATION_SCOPED_AUTHORIZATION_REF_H_

#include "authorization/authorization_util.h"

class ScopedAuthorizationRef {
 public:
  explicit ScopedAuthorizationRef(security::AuthorizationRef authorization = nullptr)
      : authorization_(authorization) {}
  ScopedAuthorizationRef(ScopedAuthorizationRef&& other) noexcept
      : authorization_(other.release()) {}
  ScopedAuthorizationRef& operator=(ScopedAuthorizationRef&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedAuthorizationRef(const ScopedAuthorizationRef&) = delete;
  ScopedAuthorizationRef& operator=(const ScopedAuthorizationRef&) = delete;
  ~ScopedAuthorizationRef() { reset(); }

  // Releases the held reference, if any, and holds |authorization|.
  void reset(security::AuthorizationRef authorization = nullptr) {
    if (authorization_ && authorization_ != authorization)
      ReleaseAuthorization(authorization_);
    authorization_ = authorization;
  }
  // Hands the reference over without releasing it.
  security::AuthorizationRef release() {
    security::AuthorizationRef authorization = authorization_;
    authorization_ = nullptr;
    return authorization;
  }
  security::AuthorizationRef get() const { return authorization_; }
  explicit operator bool() const { return authorization_ != nullptr; }

 private:
  security::AuthorizationRef authorization_;
};

#endif  // AUTHORIZATION_SCOPED_AUTHORIZATION_REF_H_
