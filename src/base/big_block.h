// big_block: memory for growable arrays, large blocks mapped from the system on huge pages, all of them held under a ceiling. Throws nothing (failure is nullptr); safe from any thread.
#ifndef NATJOIN_BASE_BIG_BLOCK_H
#define NATJOIN_BASE_BIG_BLOCK_H

#include <cstddef>

namespace natjoin {

// Memory for growable arrays. Blocks of 4 MiB and more are mapped from the
// system on 2 MiB boundaries and backed by huge pages where it allows: on
// these machines touching fresh memory a 4 KiB page at a time cost a tenth
// of the time of reading a large input, and tables read at random places
// cost a TLB miss for nearly every row. Smaller blocks come from malloc.

// Resizes the block at `old` (nullptr, or from an earlier call) of
// `old_bytes` to hold `new_bytes`, keeping its contents; returns the block,
// or nullptr, leaving `old` as it was, if there is no memory for it.
// REQUIRES: new_bytes > old_bytes.
void* resize_block(void* old, std::size_t old_bytes, std::size_t new_bytes);

// The bytes a block asked for with `bytes` really holds: at least `bytes`.
std::size_t block_room(std::size_t bytes);

// Frees a block of `bytes` from resize_block.
void free_block(void* p, std::size_t bytes);

// The most the blocks held at once may take, all threads' together: a
// resize past it fails as one the system refuses does. The largest number
// (no ceiling) unless set; set where the memory a run may use is known,
// so that the run stops for want of memory before the system must kill it.
void set_block_ceiling(std::size_t bytes);
std::size_t block_ceiling();

}  // namespace natjoin

#endif  // NATJOIN_BASE_BIG_BLOCK_H
