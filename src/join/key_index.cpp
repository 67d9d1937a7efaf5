#include "join/key_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "base/worker_pool.h"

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

// The first size of a partition's slots for `rows` rows: sized to them,
// so that a table of one row costs bytes, not kilobytes; large ones start
// at 1,024 slots and grow as groups come.
template <typename OverFull>
std::size_t first_capacity(std::size_t rows, OverFull over_full) {
  std::size_t capacity = 4;
  while (capacity < 1024 && over_full(rows, capacity)) capacity *= 2;
  return capacity;
}

}  // namespace

bool key_index::builds_in_partitions(const worker_pool* pool, std::size_t rows) {
  return pool != nullptr && pool->size() >= workers_to_partition && rows >= rows_to_partition;
}

key_index::key_index(const row_store& rows, std::vector<std::uint32_t> columns,
                     const key_hasher& hasher, worker_pool* pool)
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
    partitioned_rows parts = group_in_partitions(rows, pool);
    if (groups_made_ == n)
      one_row_each_in_partitions(pool, parts);
    else
      group_by_count_in_partitions(pool, parts);
    return;
  }
  pod_array<std::uint32_t> group_of_row;
  group_of_row.reserve(n);
  parts_.resize(1);
  partition& pt = parts_[0];
  make_slots(pt, first_capacity(n, over_full));
  lookup_room room(columns_.size(), rows.columns());
  in_batches(rows, columns_, 0, n, room, [&](const std::string_view* key, std::uint64_t hash) {
    group_of_row.push_back(add(pt, key, hash));
  });
  groups_made_ = pt.groups;
  // Groups are numbered as they come, so each row's group is the row
  // where every row is a group of its own.
  if (groups_made_ == n) {
    one_row_each_ = true;
    largest_ = n > 0 ? 1 : 0;
    order_ = std::move(group_of_row);
    return;
  }
  group_by_count(group_of_row);
}

key_index::partitioned_rows key_index::group_in_partitions(const row_store& rows,
                                                         worker_pool* pool) {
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
  out.part_of_row.reserve(n);
  std::uint8_t* part = out.part_of_row.extend(n);
  worker_pool::for_each(pool, stretches, [&](std::size_t k) {
    lookup_room room(columns_.size(), rows.columns());
    std::vector<std::string_view> key(columns_.size());
    std::uint32_t* count = in_stretch.data() + k * partitions;
    const std::size_t from = k * hash_stretch, to = std::min(n, from + hash_stretch);
    for (std::size_t r = from; r < to; ++r) {
      rows.pick(r, columns_.data(), columns_.size(), key.data(), room.scratch);
      const std::size_t p = (hasher_(key.data(), key.size()) >> 32) & partition_mask_;
      part[r] = static_cast<std::uint8_t>(p);
      ++count[p];
    }
  });
  for (std::size_t p = 0; p < partitions; ++p) {
    std::uint32_t m = 0;
    for (std::size_t k = 0; k < stretches; ++k) m += in_stretch[k * partitions + p];
    out.first_row[p + 1] = out.first_row[p] + m;
  }
  out.group_in_part.reserve(n);
  std::uint32_t* group_in_part = out.group_in_part.extend(n);
  worker_pool::for_each(pool, partitions, [&](std::size_t p) {
    partition& pt = parts_[p];
    make_slots(pt, first_capacity(n / partitions, over_full));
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
  // group g is its g-th row, which takes the place of g in its list; then
  // the lists, one after the other, are each row in order.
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
  const std::size_t stretches = (n + hash_stretch - 1) / hash_stretch;
  worker_pool::for_each(pool, stretches, [&](std::size_t k) {
    const std::size_t from = k * hash_stretch, to = std::min(n, from + hash_stretch);
    for (std::size_t r = from; r < to; ++r) order[r] = static_cast<std::uint32_t>(r);
  });
  order_ = std::move(parts.group_in_part);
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
    const std::size_t n = order_.size();
    std::size_t r = 0;
    while (r < n && live[r]) ++r;
    if (r == n) return;
    // A group left empty needs the arrays a group: group g starts at row g,
    // order_ already lists the rows in order.
    begin_.reserve(n + 1);
    for (std::size_t g = 0; g <= n; ++g) begin_.push_back(static_cast<std::uint32_t>(g));
    one_row_each_ = false;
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
  const slot* slots = pt.slots.data();
  const std::size_t mask = pt.mask;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const slot& s = slots[i];
    if (s.group == none) return none;
    if (matches(pt, s, key, hash, short_form)) return s.group;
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
  std::size_t i = hash & pt.mask;
  for (;; i = (i + 1) & pt.mask) {
    const slot& s = pt.slots[i];
    if (s.group == none) break;
    if (matches(pt, s, key, hash, short_form)) return s.group;
  }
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
  pt.slots[i] = slot{static_cast<std::uint32_t>(hash), g, kept};
  if (over_full(std::size_t(g) + 1, pt.slots.size())) double_slots(pt);
  return g;
}

void key_index::make_slots(partition& pt, std::size_t capacity) {
  assert(pt.slots.empty());
  pt.slots.reserve(capacity);
  for (slot& s : std::span(pt.slots.extend(capacity), capacity)) s = slot{};
  pt.mask = capacity - 1;
}

void key_index::double_slots(partition& pt) {
  // The table doubles where it is: its block grows in place (see
  // base/pod_array.h) and every slot moves to its place in the larger table,
  // so that the old and the new table are never held at once, which at a
  // large table's last doubling was the run's peak of memory.
  pod_array<slot>& slots = pt.slots;
  const std::size_t old_size = slots.size();
  slots.reserve(2 * old_size);
  for (slot& s : std::span(slots.extend(old_size), old_size)) s = slot{};
  const std::size_t mask = 2 * old_size - 1;
  pt.mask = mask;
  // A slot's new place is its old one or the old size above it. Moved in
  // order from the first empty slot e on, each finds its place among slots
  // already moved, provided no search runs past the table's end into the
  // slots not yet moved: the slots before e (a run of slots that began at
  // the old end) and any slot whose search would pass the end are set aside
  // and placed once all others are.
  std::size_t e = 0;
  while (slots[e].group != none) ++e;
  std::vector<slot> aside(slots.data(), slots.data() + e);
  for (std::size_t i = 0; i < e; ++i) slots[i] = slot{};
  for (std::size_t i = e + 1; i < old_size; ++i) {
    const slot s = slots[i];
    if (s.group == none) continue;
    slots[i] = slot{};
    std::size_t at = s.hash & mask;
    while (at <= mask && slots[at].group != none) ++at;
    if (at > mask)
      aside.push_back(s);
    else
      slots[at] = s;
  }
  for (const slot& s : aside) {
    std::size_t at = s.hash & mask;
    while (slots[at].group != none) at = (at + 1) & mask;
    slots[at] = s;
  }
}

}  // namespace natjoin
