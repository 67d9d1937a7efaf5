#ifndef NATJOIN_BENCH_SHAPES_H
#define NATJOIN_BENCH_SHAPES_H

// The generators of the workloads that have a file of their own, one per
// shape (shape_NAME.cpp); generate() in workloads.cpp calls them. Each sends
// its tables to `sink` in join order and returns the row count of their
// natural join, left to right, found from what it drew, never by joining.
// Internal to the generators; the shapes are described in workloads.h.

#include <cstdint>

#include "generation.h"
#include "workloads.h"

namespace bench_gen {

std::uint64_t generate_chain(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_zipf(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_text(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_wide(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_keyed(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_sparse(std::uint64_t n, rng& r, table_sink& sink);
std::uint64_t generate_uuid(std::uint64_t n, rng& r, table_sink& sink);

}  // namespace bench_gen

#endif  // NATJOIN_BENCH_SHAPES_H
