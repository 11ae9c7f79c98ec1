// A shared reference to an intrusively counted object: copying adds a reference, destruction or
// reset drops one. T provides AddRef() and Release(); Release() destroys the object when it
// drops the last reference. An empty RefPtr holds nothing and is what look-ups that miss return.
#ifndef AVRO_REF_PTR_H_
#define AVRO_REF_PTR_H_

#include <utility>

namespace avro {

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}  // NOLINT: an empty reference converts implicitly, as null does.
  RefPtr(const RefPtr& other) : ptr_(other.ptr_) {
    if (ptr_)
      ptr_->AddRef();
  }
  RefPtr(RefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~RefPtr() { reset(); }

  // Takes over a reference that the caller already holds (the one a factory creates).
  static RefPtr Adopt(T* ptr) {
    RefPtr ref;
    ref.ptr_ = ptr;
    return ref;
  }

  // A new reference to |ptr| (may be null), which someone else keeps alive meanwhile.
  static RefPtr Retain(T* ptr) {
    if (ptr)
      ptr->AddRef();
    return Adopt(ptr);
  }

  // Drops the held reference, if any.
  void reset() {
    if (T* ptr = std::exchange(ptr_, nullptr))
      ptr->Release();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const RefPtr& other) const { return ptr_ == other.ptr_; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace avro

#endif  // AVRO_REF_PTR_H_
