#include "join/key_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "base/worker_pool.h"
#include "join/distinct_estimate.h"

namespace natjoin {

namespace {

// Short keys are the rule, and a byte loop beats a library call on them.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A key value's length is kept in four bytes before it, or, for a value of
// 4 GiB or more, as all ones there and then eight bytes.
constexpr std::uint32_t wide_length = 0xFFFFFFFF;

void put_length(pod_array<char>& text, std::uint64_t n) {
  if (n < wide_length) {
    const auto narrow = static_cast<std::uint32_t>(n);
    text.append(reinterpret_cast<const char*>(&narrow), sizeof narrow);
    return;
  }
  text.append(reinterpret_cast<const char*>(&wide_length), sizeof wide_length);
  text.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// The length kept at `at`, which moves past it.
std::uint64_t take_length(const char*& at) {
  std::uint32_t narrow;
  std::memcpy(&narrow, at, sizeof narrow);
  at += sizeof narrow;
  if (narrow != wide_length) return narrow;
  std::uint64_t n;
  std::memcpy(&n, at, sizeof n);
  at += sizeof n;
  return n;
}

}  // namespace

// Rows are hashed a batch at a time, and the slots of a batch are asked
// for before the first is needed, then the keys those slots keep
// elsewhere, so that their cache misses overlap.
constexpr std::size_t lookup_batch = 32;

key_index::lookup_room::lookup_room(std::size_t width, std::size_t columns) {
  keys.reserve(lookup_batch * width);
  scratch.reserve(columns);
}

template <typename RowOf, typename Visit>
void key_index::in_one_batch(const row_store& rows, const std::vector<std::uint32_t>& columns,
                             RowOf row_of, std::size_t m, lookup_room& room, Visit visit) const {
  assert(m <= lookup_batch);
  const std::size_t width = columns.size();
  std::vector<std::string_view>& keys = room.keys;
  keys.resize(lookup_batch * width);
  std::uint64_t hashes[lookup_batch];
  bool some_long = width != 1;
  for (std::size_t i = 0; i < m; ++i) {
    std::string_view* key = &keys[i * width];
    rows.pick(row_of(i), columns.data(), width, key, room.scratch);
    hashes[i] = hasher_(key, width);
    prefetch(hashes[i]);
    some_long = some_long || key[0].size() > 8;
  }
  // Looking for a long key's place reads its slot, too early for a batch
  // of keys that are all kept in their slots.
  if (some_long)
    for (std::size_t i = 0; i < m; ++i) prefetch_key(hashes[i]);
  for (std::size_t i = 0; i < m; ++i) visit(&keys[i * width], hashes[i]);
}

template <typename Visit>
void key_index::in_batches(const row_store& rows, const std::vector<std::uint32_t>& columns,
                           std::size_t from, std::size_t to, lookup_room& room,
                           Visit visit) const {
  for (std::size_t first = from; first < to; first += lookup_batch)
    in_one_batch(
        rows, columns, [first](std::size_t i) { return first + i; },
        std::min(lookup_batch, to - first), room, visit);
}

namespace {

// The most partitions a table is built in. Each scans every row's
// partition, so a few workers take few partitions, and more workers more.
constexpr std::size_t most_partitions = 64;

// The rows of a large table hashed in one stretch, on one worker.
constexpr std::size_t hash_stretch = std::size_t(1) << 16;

// Calls visit(r) for each row r below n, ascending, whose partition part[r]
// is p: eight rows' partitions compared at a time, the one row in 64 or so
// of a partition found without a branch for each row.
template <typename Visit>
void for_rows_of(const std::uint8_t* part, std::size_t n, std::size_t p, Visit visit) {
  std::size_t r = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t spread = ones * static_cast<std::uint8_t>(p);
    for (; r + 8 <= n; r += 8) {
      std::uint64_t word;
      std::memcpy(&word, part + r, sizeof word);
      word ^= spread;
      // The top bit of each byte that is zero, that is of each row of p.
      std::uint64_t found = ~(((word & low7) + low7) | word | low7);
      for (; found != 0; found &= found - 1)
        visit(r + static_cast<std::size_t>(std::countr_zero(found)) / 8);
    }
  }
  for (; r < n; ++r)
    if (part[r] == p) visit(r);
}

// Calls visit(batch, m) for the rows of partition p below n (see
// for_rows_of), ascending, lookup_batch at a time but the last, batch[0 ..
// m - 1]; having called far(r) for each row two batches before, and
// near(r) one batch before. A partition's rows are spread over the whole
// table, each a cache miss away from the last: asked for this early, the
// loads of where a row is, then of its text, overlap one another and the
// work on the rows before. Both are called as rows are found, so that the
// loads asked for are spread over the walk.
template <typename Far, typename Near, typename Visit>
void for_batches_of(const std::uint8_t* part, std::size_t n, std::size_t p, Far far, Near near,
                    Visit visit) {
  constexpr std::size_t b = lookup_batch;
  std::uint32_t ring[3][b];
  std::size_t full = 0, filled = 0;  // the batches filled so far, the rows in the next
  for_rows_of(part, n, p, [&](std::size_t r) {
    far(r);
    if (full >= 1) near(ring[(full - 1) % 3][filled]);
    ring[full % 3][filled++] = static_cast<std::uint32_t>(r);
    if (filled < b) return;
    if (full >= 2) visit(ring[(full - 2) % 3], b);
    ++full;
    filled = 0;
  });
  // The two full batches not yet visited, if any, and the last, of
  // `filled` rows.
  if (full >= 1)
    for (std::size_t i = filled; i < b; ++i) near(ring[(full - 1) % 3][i]);
  if (full >= 2) visit(ring[(full - 2) % 3], b);
  for (std::size_t i = 0; i < filled; ++i) near(ring[full % 3][i]);
  if (full >= 1) visit(ring[(full - 1) % 3], b);
  if (filled > 0) visit(ring[full % 3], filled);
}

// The most rows drawn to estimate a large table's keys from: few enough
// to count in a moment, many enough that a table of unique keys is told
// from one of nearly as many.
constexpr std::size_t rows_drawn = std::size_t(1) << 16;

// The keys a table of `rows` rows whose keys are estimated at `estimate`
// is made for: a sixteenth and a few more, so that the table grows only
// where the estimate is far out, and never more than the rows.
std::size_t keys_to_expect(double estimate, std::size_t rows) {
  const double keys = estimate + estimate / 16 + 3 * std::sqrt(estimate) + 16;
  return keys >= static_cast<double>(rows) ? rows : static_cast<std::size_t>(keys);
}

}  // namespace

bool key_index::builds_in_partitions(const worker_pool* pool, std::size_t rows) {
  return pool != nullptr && pool->size() >= workers_to_partition && rows >= rows_to_partition;
}

key_index::key_index(const row_store& rows, std::vector<std::uint32_t> columns,
                     const key_hasher& hasher, worker_pool* pool, std::size_t expected_keys)
    : columns_(std::move(columns)), hasher_(hasher), rows_(&rows) {
  assert(!columns_.empty());
  keys_in_rows_ = !rows.has_value_bounds();
  for (std::size_t c = 1; c < columns_.size(); ++c)
    keys_in_rows_ = keys_in_rows_ && columns_[c] == columns_[0] + c;
  const std::size_t n = rows.size();
  table_rows_ = n;
  if (builds_in_partitions(pool, n)) {
    // Every pass after the build takes a partition, or a stretch of rows,
    // on a worker, and each array is first written there.
    partitioned_rows parts = group_in_partitions(rows, pool, expected_keys);
    if (groups_made_ == n)
      one_row_each_in_partitions(pool, parts);
    else
      group_by_count_in_partitions(pool, parts);
    return;
  }
  parts_.resize(1);
  partition& pt = parts_[0];
  const std::size_t keys = expected_keys != keys_unknown ? expected_keys : estimate_keys(rows);
  make_slots(pt, slots_for(keys));
  lookup_room room(columns_.size(), rows.columns());
  // Groups are numbered as they come, so a row that makes a group has the
  // next number, and only the others' groups need keeping: where nearly
  // every key is estimated new, those rows and their groups are kept
  // alone, not a group for every row.
  pod_array<std::uint32_t> group_of_row;
  struct row_group {
    std::uint32_t row, group;
  };
  pod_array<row_group> seen_before;
  const bool few_repeats = keys >= n - n / 8;
  if (!few_repeats) group_of_row.reserve(n);
  std::uint32_t r = 0;
  in_batches(rows, columns_, 0, n, room, [&](const std::string_view* key, std::uint64_t hash) {
    const std::uint32_t made = pt.groups, g = add(pt, key, hash);
    if (!few_repeats)
      group_of_row.push_back(g);
    else if (g != made)
      seen_before.push_back(row_group{r, g});
    ++r;
  });
  groups_made_ = pt.groups;
  // Each row's group is the row where every row is a group of its own.
  if (groups_made_ == n) {
    one_row_each_ = true;
    largest_ = n > 0 ? 1 : 0;
    return;
  }
  if (few_repeats) {
    group_of_row.reserve(n);
    std::uint32_t next_group = 0;
    const row_group* before = seen_before.data();
    const row_group* const end = before + seen_before.size();
    for (std::uint32_t row = 0; row < n; ++row)
      group_of_row.push_back(before != end && before->row == row ? (before++)->group : next_group++);
    seen_before = pod_array<row_group>();
  }
  group_by_count(group_of_row);
}

std::size_t key_index::slots_for(std::size_t keys, std::size_t table_keys) {
  assert(keys <= table_keys);
  // The slack that makes a small table half full, a partition's share of
  // its table's.
  constexpr std::size_t roomy = std::size_t(1) << 20;
  const double share = table_keys == 0 ? 1 : static_cast<double>(keys) / static_cast<double>(table_keys);
  const auto slack = static_cast<std::size_t>(share * static_cast<double>(std::min(table_keys, roomy)));
  return std::max<std::size_t>(4, keys + keys / 3 + slack * 2 / 3 + 1);
}

std::size_t key_index::slots() const {
  std::size_t all = 0;
  for (const partition& pt : parts_) all += pt.places;
  return all;
}

std::size_t key_index::estimate_keys(const row_store& rows) const {
  // The distinct keys of some rows, counted exactly by their hashes: of
  // every row where the table is small, else of rows drawn at random, each
  // once. Of D keys, each on as many of the n rows as any other, s rows
  // drawn hold about D (1 - (1 - s / n)^(n / D)) of them, whatever the
  // order of the rows; where some keys have many more rows than others,
  // fewer, and the slots grow, each time in one pass. Rows are drawn until
  // enough of them have a key drawn before, which tells the keys within a
  // few hundredths, or until rows_drawn are.
  const std::size_t n = rows.size(), width = columns_.size();
  const bool all = n <= 2 * rows_drawn;
  const std::size_t most = all ? n : rows_drawn;
  std::vector<std::uint64_t> seen(std::bit_ceil(2 * most + 2), 0);
  const std::size_t mask = seen.size() - 1;
  lookup_room room(width, rows.columns());
  std::vector<std::string_view> key(width);
  std::size_t distinct = 0, counted = 0;
  const auto count = [&](std::size_t r) {
    rows.pick(r, columns_.data(), width, key.data(), room.scratch);
    // 0 marks an empty entry: a hash of 0 counts as 1, the same key still.
    const std::uint64_t hash = std::max<std::uint64_t>(hasher_(key.data(), width), 1);
    std::size_t i = hash & mask;
    while (seen[i] != 0 && seen[i] != hash) i = (i + 1) & mask;
    distinct += seen[i] == 0;
    seen[i] = hash;
    ++counted;
  };
  if (all) {
    for (std::size_t r = 0; r < n; ++r) count(r);
    return keys_to_expect(static_cast<double>(distinct), n);
  }
  // The rows in the order of a fixed shuffle of the numbers below the
  // power of two above n (each a bijection of its bits), those past the
  // rows passed over; a round at a time, each twice the last, where each
  // row is, then its text, asked for ahead of its turn.
  const unsigned bits = static_cast<unsigned>(std::bit_width(n - 1));
  const std::uint64_t low = (std::uint64_t(1) << bits) - 1;
  const auto shuffled = [&](std::uint64_t x) {
    x = (x * 0x9E3779B97F4A7C15ULL) & low;
    x ^= x >> (bits / 2 + 1);
    x = (x * 0xBF58476D1CE4E5B9ULL) & low;
    return x ^ (x >> (bits / 2 + 1));
  };
  constexpr std::size_t ahead = lookup_batch, enough_repeats = 256;
  std::vector<std::uint32_t> round;
  std::uint64_t next = 0;
  for (std::size_t size = most / 16; counted < most && counted - distinct < enough_repeats; size *= 2) {
    round.clear();
    while (round.size() < size && counted + round.size() < most) {
      const std::uint64_t r = shuffled(next++);
      if (r < n) round.push_back(static_cast<std::uint32_t>(r));
    }
    for (std::size_t k = 0; k < round.size(); ++k) {
      if (k + ahead < round.size()) rows.prefetch(round[k + ahead]);
      if (k + ahead / 2 < round.size()) rows.prefetch_text(round[k + ahead / 2]);
      count(round[k]);
    }
  }
  const double rows_n = static_cast<double>(n), d = static_cast<double>(distinct);
  const double log_left = std::log1p(-static_cast<double>(counted) / rows_n);
  const auto held = [&](double keys) { return keys * -std::expm1(rows_n / keys * log_left); };
  // held grows with the keys: found between those counted and the rows.
  double lower = d, upper = rows_n;
  if (held(upper) <= d) return n;
  for (int step = 0; step < 60; ++step) {
    const double mid = (lower + upper) / 2;
    (held(mid) < d ? lower : upper) = mid;
  }
  return keys_to_expect(upper, n);
}

key_index::partitioned_rows key_index::group_in_partitions(const row_store& rows,
                                                         worker_pool* pool,
                                                         std::size_t expected_keys) {
  // Each row's partition, found a stretch of rows at a time on every
  // worker, and how many rows of each partition a stretch has; then each
  // partition's groups, made on a worker of its own from its rows in
  // order, numbered in it. Which worker builds what changes no group: the
  // numbers are those of one worker.
  const std::size_t n = rows.size();
  std::size_t partitions = 2;
  while (partitions < most_partitions && partitions < 4 * pool->size()) partitions *= 2;
  parts_.resize(partitions);
  partition_mask_ = partitions - 1;
  partitioned_rows out;
  out.first_group.resize(partitions + 1);
  out.first_row.resize(partitions + 1);
  const std::size_t stretches = (n + hash_stretch - 1) / hash_stretch;
  std::vector<std::uint32_t> in_stretch(stretches * partitions);  // [k * partitions + p]
  std::vector<distinct_estimate> seen(expected_keys == keys_unknown ? stretches : 0);
  out.part_of_row.reserve(n);
  std::uint8_t* part = out.part_of_row.extend(n);
  worker_pool::for_each(pool, stretches, [&](std::size_t k) {
    lookup_room room(columns_.size(), rows.columns());
    std::vector<std::string_view> key(columns_.size());
    std::uint32_t* count = in_stretch.data() + k * partitions;
    const std::size_t from = k * hash_stretch, to = std::min(n, from + hash_stretch);
    for (std::size_t r = from; r < to; ++r) {
      rows.pick(r, columns_.data(), columns_.size(), key.data(), room.scratch);
      const std::uint64_t hash = hasher_(key.data(), key.size());
      const std::size_t p = (hash >> 32) & partition_mask_;
      part[r] = static_cast<std::uint8_t>(p);
      ++count[p];
      if (!seen.empty()) seen[k].add(hash);
    }
  });
  // Distinct keys spread evenly over the partitions, whatever their rows.
  std::size_t table_keys = expected_keys;
  if (!seen.empty()) {
    for (std::size_t k = 1; k < stretches; ++k) seen[0].merge(seen[k]);
    table_keys = keys_to_expect(static_cast<double>(seen[0].count()), n);
  }
  const double keys_per_part = static_cast<double>(table_keys) / static_cast<double>(partitions);
  for (std::size_t p = 0; p < partitions; ++p) {
    std::uint32_t m = 0;
    for (std::size_t k = 0; k < stretches; ++k) m += in_stretch[k * partitions + p];
    out.first_row[p + 1] = out.first_row[p] + m;
  }
  out.group_in_part.reserve(n);
  std::uint32_t* group_in_part = out.group_in_part.extend(n);
  worker_pool::for_each(pool, partitions, [&](std::size_t p) {
    partition& pt = parts_[p];
    const std::size_t part_rows = out.first_row[p + 1] - out.first_row[p];
    // A partition's share, and a margin for how far the keys' spread
    // puts it out.
    const double share = seen.empty() ? keys_per_part : keys_per_part + 3 * std::sqrt(keys_per_part) + 16;
    const std::size_t keys = std::min({table_keys, part_rows, static_cast<std::size_t>(share)});
    make_slots(pt, slots_for(keys, table_keys));
    lookup_room room(columns_.size(), rows.columns());
    std::uint32_t* next = group_in_part + out.first_row[p];
    const auto add_key = [&](const std::string_view* key, std::uint64_t hash) {
      *next++ = add(pt, key, hash);
    };
    for_batches_of(
        part, n, p, [&](std::size_t r) { rows.prefetch(r); },
        [&](std::size_t r) { rows.prefetch_text(r); },
        [&](const std::uint32_t* batch, std::size_t m) {
          in_one_batch(
              rows, columns_, [batch](std::size_t i) { return batch[i]; }, m, room, add_key);
        });
  });
  for (std::size_t p = 0; p < partitions; ++p)
    out.first_group[p + 1] = out.first_group[p] + parts_[p].groups;
  groups_made_ = out.first_group[partitions];
  return out;
}

void key_index::one_row_each_in_partitions(worker_pool* pool, partitioned_rows& parts) {
  // Groups are numbered in a partition as they come, so partition p's
  // group g is its g-th row, which takes the place of g in its slot.
  const std::size_t n = parts.part_of_row.size();
  const std::uint8_t* part = parts.part_of_row.data();
  std::uint32_t* order = parts.group_in_part.data();
  worker_pool::for_each(pool, parts_.size(), [&](std::size_t p) {
    std::uint32_t* const row_of_group = order + parts.first_row[p];
    std::uint32_t* next = row_of_group;
    for_rows_of(part, n, p, [&](std::size_t r) { *next++ = static_cast<std::uint32_t>(r); });
    for (slot& sl : parts_[p].slots)
      if (sl.group != none) sl.group = row_of_group[sl.group];
  });
  one_row_each_ = true;
  largest_ = 1;
}

void key_index::group_by_count(const pod_array<std::uint32_t>& group_of_row) {
  // A counting sort of the rows by group keeps them ascending in a group.
  const std::size_t groups = groups_made_, n = group_of_row.size();
  assert(begin_.empty() && order_.empty());
  begin_.reserve(groups + 1);
  begin_.extend(groups + 1);
  std::memset(begin_.data(), 0, (groups + 1) * sizeof(std::uint32_t));
  for (std::uint32_t g : group_of_row) ++begin_[g + 1];
  largest_ = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    largest_ = std::max(largest_, begin_[g + 1]);
    begin_[g + 1] += begin_[g];
  }
  order_.reserve(n);
  order_.extend(n);
  // begin_[g] runs ahead as group g's rows are placed, then is set back.
  for (std::size_t r = 0; r < n; ++r) order_[begin_[group_of_row[r]]++] = static_cast<std::uint32_t>(r);
  for (std::size_t g = groups; g > 0; --g) begin_[g] = begin_[g - 1];
  begin_[0] = 0;
}

void key_index::group_by_count_in_partitions(worker_pool* pool, const partitioned_rows& parts) {
  // The counting sort of group_by_count, a partition at a time: partition
  // p's groups follow one another, and so do their rows, after the rows of
  // the partitions before it, so that each partition's share of begin_ and
  // order_ is its own, made by its worker as one thread would.
  const std::size_t groups = groups_made_, n = parts.part_of_row.size();
  assert(begin_.empty() && order_.empty());
  begin_.reserve(groups + 1);
  std::uint32_t* begin = begin_.extend(groups + 1);
  order_.reserve(n);
  std::uint32_t* order = order_.extend(n);
  begin[0] = 0;
  const std::uint8_t* part = parts.part_of_row.data();
  std::vector<std::uint32_t> largest(parts_.size());
  // Each group's size, at begin[g + 1], summed with the rows before it:
  // the end of group g, which is where group g + 1 begins. Partition p
  // writes begin[g + 1] for its groups g alone.
  worker_pool::for_each(pool, parts_.size(), [&](std::size_t p) {
    const std::uint32_t first = parts.first_group[p], m = parts.first_group[p + 1] - first;
    for (slot& sl : parts_[p].slots)
      if (sl.group != none) sl.group += first;
    std::uint32_t* size = begin + first + 1;
    std::fill(size, size + m, 0);
    const std::uint32_t* group = parts.group_in_part.data();
    for (std::uint32_t r = parts.first_row[p]; r < parts.first_row[p + 1]; ++r) ++size[group[r]];
    std::uint32_t end = parts.first_row[p], most = 0;
    for (std::uint32_t g = 0; g < m; ++g) {
      most = std::max(most, size[g]);
      end += size[g];
      size[g] = end;
    }
    largest[p] = most;
  });
  // Then each row placed: begin[g] runs ahead as group g's rows are, from
  // its start to its end, and is set back, as in group_by_count.
  worker_pool::for_each(pool, parts_.size(), [&](std::size_t p) {
    const std::uint32_t first = parts.first_group[p], m = parts.first_group[p + 1] - first;
    std::uint32_t* next = begin + first;
    const std::uint32_t* group = parts.group_in_part.data() + parts.first_row[p];
    for_rows_of(part, n, p,
                [&](std::size_t r) { order[next[*group++]++] = static_cast<std::uint32_t>(r); });
    for (std::uint32_t g = m; g-- > 1;) next[g] = next[g - 1];
    if (m > 0) next[0] = parts.first_row[p];
  });
  largest_ = *std::max_element(largest.begin(), largest.end());
}

key_index key_index::without_dead_rows(const std::uint8_t* live) && {
  key_index kept(std::move(*this));
  kept.drop_dead_rows(live);
  return kept;
}

void key_index::drop_dead_rows(const std::uint8_t* live) {
  if (one_row_each_) {
    const std::size_t n = table_rows_;
    std::size_t r = 0;
    while (r < n && live[r]) ++r;
    if (r == n) return;
    // A group left empty needs the arrays a group: group g is row g, or
    // nothing where that row is dropped.
    begin_.reserve(n + 1);
    order_.reserve(n);
    for (std::size_t g = 0; g < n; ++g) {
      begin_.push_back(static_cast<std::uint32_t>(order_.size()));
      if (live[g]) order_.push_back(static_cast<std::uint32_t>(g));
    }
    begin_.push_back(static_cast<std::uint32_t>(order_.size()));
    one_row_each_ = false;
    largest_ = order_.empty() ? 0 : 1;
    has_empty_ = true;
    return;
  }
  const std::size_t groups = groups_made_;
  std::uint32_t kept = 0;
  largest_ = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t first = begin_[g], last = begin_[g + 1];
    begin_[g] = kept;
    for (std::uint32_t k = first; k < last; ++k)
      if (live[order_[k]]) order_[kept++] = order_[k];
    largest_ = std::max(largest_, kept - begin_[g]);
    has_empty_ = has_empty_ || kept == begin_[g];
  }
  begin_[groups] = kept;
  order_.truncate(kept);
}

std::size_t key_index::find_rows(const row_store& rows, const std::vector<std::uint32_t>& columns,
                                 pod_array<std::uint32_t>& groups, lookup_room& room) const {
  assert(columns.size() == width());
  const std::size_t at = groups.size();
  groups.reserve(at + rows.size());
  groups.extend(rows.size());
  return find_rows_at(rows, columns, 0, rows.size(), groups.data() + at, room);
}

std::size_t key_index::find_rows_at(const row_store& rows, const std::vector<std::uint32_t>& columns,
                                    std::size_t from, std::size_t to, std::uint32_t* out,
                                    lookup_room& room) const {
  assert(columns.size() == width() && from <= to && to <= rows.size());
  std::size_t missing = 0;
  in_batches(rows, columns, from, to, room, [&](const std::string_view* key, std::uint64_t hash) {
    const std::uint32_t g = find(key, hash);
    missing += g == none;
    *out++ = g;
  });
  return missing;
}

std::uint64_t key_index::short_key(const std::string_view* key) const {
  if (columns_.size() != 1 || key[0].size() > 8) return 0;
  // The value's bytes, read in one load (the 8 bytes from its start can be
  // read) and cut to its length, with its length plus one in the top byte:
  // from 1 to 8. A value of 8 bytes is its word as it is where its top byte,
  // the value's last, is from 9 to 127: above every length and clear of
  // long_key. No two short keys give the same word, and none gives 0.
  std::uint64_t word;
  std::memcpy(&word, key[0].data(), 8);
  const std::size_t n = key[0].size();
  if (n == 8) {
    const std::uint64_t top = word >> 56;
    return top > 8 && top < 128 ? word : 0;
  }
  word &= n == 0 ? 0 : ~std::uint64_t(0) >> (64 - 8 * n);
  return word | (std::uint64_t(n + 1) << 56);
}

bool key_index::matches(const partition& pt, const slot& s, const std::string_view* key,
                        std::uint64_t hash, std::uint64_t short_form) const {
  if (s.hash != static_cast<std::uint32_t>(hash)) return false;
  if (short_form != 0) return s.key == short_form;
  return (s.key & long_key) != 0 && has_key(pt, s.key & ~long_key, key);
}

std::uint32_t key_index::find(const std::string_view* key, std::uint64_t hash) const {
  const std::uint64_t short_form = short_key(key);
  const partition& pt = partition_of(hash);
  const auto low = static_cast<std::uint32_t>(hash);
  for (const slot* s = pt.slots.data() + place(pt, hash);; ++s) {
    if (s->group == none || s->hash > low) return none;
    if (matches(pt, *s, key, hash, short_form)) return s->group;
  }
}

bool key_index::has_key(const partition& pt, std::uint64_t at, const std::string_view* key) const {
  if (keys_in_rows_) {
    const char* p = rows_->text().data() + at;
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (!same_bytes(row_store::value_at(p, p), key[c])) return false;
    return true;
  }
  const char* p = pt.key_text.data() + at;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::uint64_t n = take_length(p);
    if (!same_bytes(std::string_view(p, n), key[c])) return false;
    p += n;
  }
  return true;
}

std::uint32_t key_index::add(partition& pt, const std::string_view* key, std::uint64_t hash) {
  const std::uint64_t short_form = short_key(key);
  const auto low = static_cast<std::uint32_t>(hash);
  slot* const slots = pt.slots.data();
  // Past the keys of smaller hashes, then those of this one, if any.
  std::size_t i = place(pt, hash);
  while (slots[i].group != none && slots[i].hash < low) ++i;
  for (; slots[i].group != none && slots[i].hash == low; ++i)
    if (matches(pt, slots[i], key, hash, short_form)) return slots[i].group;
  // The key takes slot i, the rest of the run moving one on, as far as
  // the first empty slot; where that is the last, kept empty, the table
  // grows first.
  std::size_t empty = i;
  while (slots[empty].group != none) ++empty;
  if (empty + 1 == pt.slots.size()) {
    double_slots(pt);
    return add(pt, key, hash);
  }
  std::memmove(slots + i + 1, slots + i, (empty - i) * sizeof(slot));
  const std::uint32_t g = pt.groups++;
  std::uint64_t kept = short_form;
  // A short key is all in its slot: only the others are kept here.
  if (short_form == 0 && keys_in_rows_) {
    kept = long_key | static_cast<std::uint64_t>(key[0].data() - rows_->text().data());
  } else if (short_form == 0) {
    kept = long_key | pt.key_text.size();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      put_length(pt.key_text, key[c].size());
      pt.key_text.append(key[c].data(), key[c].size());
    }
  }
  slots[i] = slot{low, g, kept};
  if (over_full(std::size_t(g) + 1, pt.places)) double_slots(pt);
  return g;
}

namespace {

// The slots after a table's places, the last of them kept empty: as many
// as the places, up to a thousand. A run goes past the last place only
// where the keys placed near it are many; into a tail this long, the
// table at most four fifths full, about never.
std::size_t tail_for(std::size_t places) { return std::min<std::size_t>(places, 1024) + 1; }

}  // namespace

void key_index::make_slots(partition& pt, std::size_t places, std::size_t tail) {
  assert(pt.slots.empty() && places >= 1 && places <= most_places && tail >= 1);
  const std::size_t n = places + tail;
  pt.slots.reserve(n);
  for (slot& s : std::span(pt.slots.extend(n), n)) s = slot{};
  pt.places = places;
}

void key_index::make_slots(partition& pt, std::size_t places) {
  make_slots(pt, places, tail_for(places));
}

void key_index::double_slots(partition& pt) {
  // The keys are in the order of their hashes, and so are their places in
  // the larger table: each goes to its place, or just after the key before
  // it, in one pass. Where they run past its tail, as keys of one hash all
  // would, the tail is made longer.
  const std::size_t places = std::min(2 * pt.places, most_places);
  for (std::size_t tail = tail_for(places);; tail *= 2) {
    partition grown;
    make_slots(grown, places, tail);
    const std::size_t last = grown.slots.size() - 1;
    std::size_t next = 0;
    bool fits = true;
    for (const slot& s : pt.slots) {
      if (s.group == none) continue;
      next = std::max(next, place(grown, s.hash));
      fits = next < last;  // the last slot is kept empty
      if (!fits) break;
      grown.slots[next++] = s;
    }
    if (!fits) continue;
    pt.slots = std::move(grown.slots);
    pt.places = grown.places;
    return;
  }
}

}  // namespace natjoin
