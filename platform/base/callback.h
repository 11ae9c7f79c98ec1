// Callback types: move-only callables that run at most once, and copyable repeating ones.
#ifndef PLATFORM_BASE_CALLBACK_H_
#define PLATFORM_BASE_CALLBACK_H_

#include <functional>

#include "absl/functional/any_invocable.h"

namespace base {

template <typename Signature>
using OnceCallback = absl::AnyInvocable<Signature>;
using OnceClosure = OnceCallback<void()>;

template <typename Signature>
using RepeatingCallback = std::function<Signature>;
using RepeatingClosure = RepeatingCallback<void()>;

}  // namespace base

#endif  // PLATFORM_BASE_CALLBACK_H_
