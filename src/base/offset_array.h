// offset_array: a growable array of byte offsets, 32 bits wide until one needs 64. Throws std::bad_alloc; one thread at a time per array, but for offsets set by several at once (set).
#ifndef NATJOIN_BASE_OFFSET_ARRAY_H
#define NATJOIN_BASE_OFFSET_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/pod_array.h"

namespace natjoin {

// A growable array of byte offsets. Offsets are kept 32 bits wide, which
// halves their memory, until one of them needs more; from then on all are
// kept 64 bits wide. Tables of up to 4 GiB of text never pay for the wide form.
class offset_array {
 public:
  std::size_t size() const { return wide_ ? wide_offsets_.size() : narrow_.size(); }

  std::uint64_t operator[](std::size_t i) const { return wide_ ? wide_offsets_[i] : narrow_[i]; }

  void push_back(std::uint64_t offset) {
    if (!wide_ && offset <= std::numeric_limits<std::uint32_t>::max()) {
      narrow_.push_back(static_cast<std::uint32_t>(offset));
      return;
    }
    push_back_wide(offset);
  }

  // Appends `n` offsets, none above `largest`, left to be given by set():
  // kept wide from here on if `largest` needs it.
  void extend(std::size_t n, std::uint64_t largest) {
    if (!wide_ && largest > std::numeric_limits<std::uint32_t>::max()) widen();
    if (wide_)
      wide_offsets_.extend(n);
    else
      narrow_.extend(n);
  }

  // Gives offset `i` the value `offset`. Several threads may set different
  // offsets at once, the array otherwise left alone meanwhile.
  // REQUIRES: i < size(); `offset` is no more than the `largest` of the
  // extend() that made offset i, or fits the width the offsets are kept in.
  void set(std::size_t i, std::uint64_t offset) {
    if (wide_)
      wide_offsets_[i] = offset;
    else
      narrow_[i] = static_cast<std::uint32_t>(offset);
  }

  // How many more offsets fit without allocating, while they stay narrow.
  std::size_t room() const {
    return wide_ ? wide_offsets_.capacity() - wide_offsets_.size()
                 : narrow_.capacity() - narrow_.size();
  }

  void reserve(std::size_t n) {
    if (wide_)
      wide_offsets_.reserve(n);
    else
      narrow_.reserve(n);
  }

  // Keeps the first `n` offsets, n <= size().
  void truncate(std::size_t n) {
    if (wide_)
      wide_offsets_.truncate(n);
    else
      narrow_.truncate(n);
  }

  // Asks the processor to start loading offset `i`; changes nothing.
  // Always inlined: a call to a function that does nothing but prefetch is
  // dropped by GCC as one without effect.
  [[gnu::always_inline]] void prefetch(std::size_t i) const {
    if (wide_)
      __builtin_prefetch(wide_offsets_.data() + i);
    else
      __builtin_prefetch(narrow_.data() + i);
  }

 private:
  // The rare case, kept out of line so that push_back stays small enough to
  // be inlined where rows are read.
  [[gnu::noinline]] void push_back_wide(std::uint64_t offset) {
    if (!wide_) widen();
    wide_offsets_.push_back(offset);
  }

  void widen() {
    pod_array<std::uint64_t> wide;
    wide.reserve(narrow_.size() + 1);
    for (std::uint32_t offset : narrow_) wide.push_back(offset);
    wide_offsets_ = std::move(wide);
    narrow_ = pod_array<std::uint32_t>();
    wide_ = true;
  }

  pod_array<std::uint32_t> narrow_;
  pod_array<std::uint64_t> wide_offsets_;
  bool wide_ = false;  // the offsets are in wide_offsets_, not narrow_
};

}  // namespace natjoin

#endif  // NATJOIN_BASE_OFFSET_ARRAY_H
