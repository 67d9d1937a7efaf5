#include "base/big_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// The bytes the blocks take, and the most they may.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> ceiling{std::numeric_limits<std::size_t>::max()};

// Counts `more` bytes more as held, unless that passes the ceiling.
bool take(std::size_t more) {
  std::size_t now = held.load(std::memory_order_relaxed);
  do {
    if (more > ceiling.load(std::memory_order_relaxed) - std::min(now, ceiling.load())) return false;
  } while (!held.compare_exchange_weak(now, now + more, std::memory_order_relaxed));
  return true;
}

void give_back(std::size_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace

void set_block_ceiling(std::size_t bytes) { ceiling.store(bytes); }
std::size_t block_ceiling() { return ceiling.load(); }

std::size_t block_room(std::size_t bytes) {
  return is_mapped(bytes) ? (bytes + huge - 1) / huge * huge : bytes;
}

void* resize_block(void* old, std::size_t old_bytes, std::size_t new_bytes) {
  const std::size_t old_room = old_bytes == 0 ? 0 : block_room(old_bytes);
  const std::size_t room = block_room(new_bytes);
  // The old block and the new one are both held for a moment where the
  // block moves: the ceiling counts them as one.
  if (!take(room - old_room)) return nullptr;
  if (!is_mapped(new_bytes)) {
    void* grown = std::realloc(old, new_bytes);
    if (grown == nullptr) give_back(room - old_room);
    return grown;
  }
  void* p;
  if (is_mapped(old_bytes)) {
    p = mremap(old, block_room(old_bytes), room, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
      give_back(room - old_room);
      return nullptr;
    }
  } else {
    p = map_aligned(room);
    if (p == nullptr) {
      give_back(room - old_room);
      return nullptr;
    }
    if (old_bytes > 0) std::memcpy(p, old, old_bytes);
    std::free(old);
  }
#ifdef MADV_HUGEPAGE
  madvise(p, room, MADV_HUGEPAGE);
#endif
  return p;
}

void free_block(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  give_back(block_room(bytes));
  if (is_mapped(bytes))
    munmap(p, block_room(bytes));
  else
    std::free(p);
}

}  // namespace natjoin
