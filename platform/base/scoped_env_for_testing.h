// For tests: sets (or, with nullopt, unsets) one environment variable for a scope and puts the
// old value back at its end.
#ifndef PLATFORM_BASE_SCOPED_ENV_FOR_TESTING_H_
#define PLATFORM_BASE_SCOPED_ENV_FOR_TESTING_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace base {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace base

#endif  // PLATFORM_BASE_SCOPED_ENV_FOR_TESTING_H_
