// pod_array: a growable array of trivially copyable values over big_block memory. Throws std::bad_alloc; one thread at a time per array.
#ifndef NATJOIN_BASE_POD_ARRAY_H
#define NATJOIN_BASE_POD_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/big_block.h"

namespace natjoin {

// A growable array of trivially copyable values, like std::vector for them.
// Its memory comes from resize_block: a large block grows by remapping its
// pages instead of copying them into fresh memory, and is backed by huge
// pages where the system allows.
template <typename T>
class pod_array {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  pod_array() = default;
  pod_array(const pod_array& other) { append(other.data_, other.size_); }
  pod_array(pod_array&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  pod_array& operator=(pod_array other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~pod_array() { free_block(data_, capacity_ * sizeof(T)); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }

  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) grow(size_ + n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }

  // Appends `n` values left uninitialised and returns the first of them.
  T* extend(std::size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    T* first = data_ + size_;
    size_ += n;
    return first;
  }

  // Makes room for `n` values in all without changing the contents.
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }

  void clear() { size_ = 0; }

  // Keeps the first `n` values, n <= size().
  void truncate(std::size_t n) { size_ = n; }

 private:
  [[gnu::noinline]] void grow(std::size_t needed) {
    if (needed < size_) throw std::bad_alloc();  // the size overflowed
    // A first block of just what is asked: a table of one row, of which a
    // run may hold a hundred thousand, takes bytes, not a block of 16.
    std::size_t capacity = capacity_ == 0 ? needed : capacity_ < 8 ? 16 : capacity_ * 2;
    reallocate(capacity < needed ? needed : capacity);
  }

  void reallocate(std::size_t capacity) {
    if (capacity > (std::size_t(-1) >> 1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = block_room(capacity * sizeof(T));
    void* p = resize_block(data_, capacity_ * sizeof(T), bytes);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = bytes / sizeof(T);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_BASE_POD_ARRAY_H
