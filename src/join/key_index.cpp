#include "join/key_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <vector>

#include "base/worker_pool.h"
#include <utility>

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

template <typename Visit>
void key_index::in_batches(const row_store& rows, const std::vector<std::uint32_t>& columns,
                           std::size_t from, std::size_t to, lookup_room& room,
                           Visit visit) const {
  constexpr std::size_t batch = lookup_batch;
  const std::size_t width = columns.size();
  std::vector<std::string_view>& keys = room.keys;
  keys.resize(batch * width);
  std::vector<std::string_view>& scratch = room.scratch;
  std::uint64_t hashes[batch];
  for (std::size_t first = from; first < to; first += batch) {
    const std::size_t m = std::min(batch, to - first);
    for (std::size_t i = 0; i < m; ++i) {
      std::string_view* key = &keys[i * width];
      rows.pick(first + i, columns.data(), width, key, scratch);
      hashes[i] = hasher_(key, width);
      prefetch(hashes[i]);
    }
    for (std::size_t i = 0; i < m; ++i) prefetch_key(hashes[i]);
    for (std::size_t i = 0; i < m; ++i) visit(&keys[i * width], hashes[i]);
  }
}

namespace {

// The most partitions a table is built in. Each scans every row's
// partition, so a few workers take few partitions, and more workers more.
constexpr std::size_t most_partitions = 64;

// The rows of a large table hashed in one stretch, on one worker.
constexpr std::size_t hash_stretch = std::size_t(1) << 16;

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
  pod_array<std::uint32_t> group_of_row;
  group_of_row.reserve(n);
  if (builds_in_partitions(pool, n)) {
    group_in_partitions(rows, pool, group_of_row);
  } else {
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
  }
  if (groups_made_ == n && n > 0) {
    // Every row a group of its own, numbered by partition: each group is
    // numbered again as its row, the slots with it.
    pod_array<std::uint32_t> row_of_group;
    row_of_group.reserve(n);
    row_of_group.extend(n);
    for (std::size_t r = 0; r < n; ++r) row_of_group[group_of_row[r]] = static_cast<std::uint32_t>(r);
    for (partition& pt : parts_)
      for (slot& sl : pt.slots)
        if (sl.group != none) sl.group = row_of_group[sl.group];
    for (std::size_t r = 0; r < n; ++r) group_of_row[r] = static_cast<std::uint32_t>(r);
    one_row_each_ = true;
    largest_ = 1;
    order_ = std::move(group_of_row);
    return;
  }
  group_by_count(group_of_row);
}

void key_index::group_in_partitions(const row_store& rows, worker_pool* pool,
                                    pod_array<std::uint32_t>& group_of_row) {
  // Each row's partition, found a stretch of rows at a time on every
  // worker; then each partition's groups, made on a worker of its own
  // from its rows in order, numbered in it; then numbered in the whole
  // table, the partitions' groups one after the other. Which worker builds
  // what changes no group: the numbers are those of one worker.
  const std::size_t n = rows.size();
  std::size_t partitions = 2;
  while (partitions < most_partitions && partitions < 4 * pool->size()) partitions *= 2;
  parts_.resize(partitions);
  partition_mask_ = partitions - 1;
  pod_array<std::uint8_t> part_of_row;
  part_of_row.reserve(n);
  part_of_row.extend(n);
  group_of_row.extend(n);
  const std::size_t stretches = (n + hash_stretch - 1) / hash_stretch;
  worker_pool::for_each(pool, stretches, [&](std::size_t k) {
    lookup_room room(columns_.size(), rows.columns());
    std::vector<std::string_view> key(columns_.size());
    const std::size_t from = k * hash_stretch, to = std::min(n, from + hash_stretch);
    for (std::size_t r = from; r < to; ++r) {
      rows.pick(r, columns_.data(), columns_.size(), key.data(), room.scratch);
      part_of_row[r] = static_cast<std::uint8_t>((hasher_(key.data(), key.size()) >> 32) & partition_mask_);
    }
  });
  worker_pool::for_each(pool, partitions, [&](std::size_t p) {
    partition& pt = parts_[p];
    make_slots(pt, first_capacity(n / partitions, over_full));
    lookup_room room(columns_.size(), rows.columns());
    std::vector<std::string_view> key(columns_.size());
    const std::uint8_t* part = part_of_row.data();
    for (std::size_t r = 0; r < n; ++r) {
      if (part[r] != p) continue;
      rows.pick(r, columns_.data(), columns_.size(), key.data(), room.scratch);
      group_of_row[r] = add(pt, key.data(), hasher_(key.data(), key.size()));
    }
  });
  std::vector<std::uint32_t> base(partitions);
  for (std::size_t p = 0; p < partitions; ++p) {
    base[p] = groups_made_;
    groups_made_ += parts_[p].groups;
  }
  worker_pool::for_each(pool, partitions, [&](std::size_t p) {
    for (slot& sl : parts_[p].slots)
      if (sl.group != none) sl.group += base[p];
  });
  worker_pool::for_each(pool, stretches, [&](std::size_t k) {
    const std::size_t from = k * hash_stretch, to = std::min(n, from + hash_stretch);
    for (std::size_t r = from; r < to; ++r) group_of_row[r] += base[part_of_row[r]];
  });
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
