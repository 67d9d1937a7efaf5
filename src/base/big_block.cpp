/*
 * Serves blocks under 4 MiB from malloc and larger ones from their own mappings. Nothing stored in
 * a block tells which, so resize_block and free_block work it out from the byte count passed in,
 * which must match the block's last size. Growing past the threshold copies once; later growth
 * remaps.
 */
#include "base/big_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace natjoin {

namespace {

constexpr std::size_t huge = std::size_t(2) << 20;
constexpr std::size_t mapped_from = std::size_t(4) << 20;

bool is_mapped(std::size_t bytes) { return bytes >= mapped_from; }

// A fresh mapping of `bytes`, a multiple of `huge`, on a `huge` boundary.
void* map_aligned(std::size_t bytes) {
  // The extra 2 MiB leaves room for an aligned start: a mapping at 5 MiB is used from 6, giving
  // back 1 MiB in front and 1 behind.
  void* p = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const auto aligned = (start + huge - 1) & ~(huge - 1);
  if (aligned > start) munmap(p, aligned - start);
  const std::size_t tail = start + bytes + huge - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

std::size_t block_room(std::size_t bytes) {
  return is_mapped(bytes) ? (bytes + huge - 1) / huge * huge : bytes;
}

void* resize_block(void* old, std::size_t old_bytes, std::size_t new_bytes) {
  if (!is_mapped(new_bytes)) return std::realloc(old, new_bytes);
  const std::size_t room = block_room(new_bytes);
  void* p;
  if (is_mapped(old_bytes)) {
    p = mremap(old, block_room(old_bytes), room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
  } else {
    p = map_aligned(room);
    if (p == nullptr) return nullptr;
    if (old_bytes > 0) std::memcpy(p, old, old_bytes);
    // Released only after the copy, so a failed mapping leaves the old block whole.
    std::free(old);
  }
#ifdef MADV_HUGEPAGE
  madvise(p, room, MADV_HUGEPAGE);
#endif
  return p;
}

void free_block(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (is_mapped(bytes))
    munmap(p, block_room(bytes));
  else
    std::free(p);
}

}  // namespace natjoin
