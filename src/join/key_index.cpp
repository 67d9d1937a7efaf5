#include "join/key_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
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
    const char* kept = long_keys();  // moves while the index is built
    for (std::size_t i = 0; i < m; ++i) prefetch_key(hashes[i], kept);
    for (std::size_t i = 0; i < m; ++i) visit(&keys[i * width], hashes[i]);
  }
}

key_index::key_index(const row_store& rows, std::vector<std::uint32_t> columns,
                     const key_hasher& hasher)
    : columns_(std::move(columns)), hasher_(hasher), rows_(&rows) {
  assert(!columns_.empty());
  keys_in_rows_ = !rows.has_value_bounds();
  for (std::size_t c = 1; c < columns_.size(); ++c)
    keys_in_rows_ = keys_in_rows_ && columns_[c] == columns_[0] + c;
  const std::size_t n = rows.size();
  table_rows_ = n;
  // Sized to the table: a table of one row costs bytes, not kilobytes. The
  // table grows as groups come; large ones start at 1,024 slots.
  std::size_t capacity = 4;
  while (capacity < 1024 && over_full(n, capacity)) capacity *= 2;
  make_slots(capacity);
  pod_array<std::uint32_t> group_of_row;
  group_of_row.reserve(n);
  lookup_room room(columns_.size(), rows.columns());
  in_batches(rows, columns_, 0, n, room, [&](const std::string_view* key, std::uint64_t hash) {
    group_of_row.push_back(add(key, hash));
  });
  if (groups_made_ == n) {
    // Groups are numbered as they come, so each row's group is the row.
    one_row_each_ = true;
    largest_ = n > 0 ? 1 : 0;
    order_ = std::move(group_of_row);
    return;
  }
  group_by_count(group_of_row);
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

bool key_index::matches(const slot& s, const std::string_view* key, std::uint64_t hash,
                        std::uint64_t short_form) const {
  if (s.hash != static_cast<std::uint32_t>(hash)) return false;
  if (short_form != 0) return s.key == short_form;
  return (s.key & long_key) != 0 && has_key(s.key & ~long_key, key);
}

std::uint32_t key_index::find(const std::string_view* key, std::uint64_t hash) const {
  const std::uint64_t short_form = short_key(key);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const slot& s = slots_[i];
    if (s.group == none) return none;
    if (matches(s, key, hash, short_form)) return s.group;
  }
}

bool key_index::has_key(std::uint64_t at, const std::string_view* key) const {
  if (keys_in_rows_) {
    const char* p = rows_->text().data() + at;
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (!same_bytes(row_store::value_at(p, p), key[c])) return false;
    return true;
  }
  const char* p = key_text_.data() + at;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::uint64_t n = take_length(p);
    if (!same_bytes(std::string_view(p, n), key[c])) return false;
    p += n;
  }
  return true;
}

std::uint32_t key_index::add(const std::string_view* key, std::uint64_t hash) {
  const std::uint64_t short_form = short_key(key);
  std::size_t i = hash & mask_;
  for (;; i = (i + 1) & mask_) {
    const slot& s = slots_[i];
    if (s.group == none) break;
    if (matches(s, key, hash, short_form)) return s.group;
  }
  const std::uint32_t g = groups_made_++;
  std::uint64_t kept = short_form;
  // A short key is all in its slot: only the others are kept here.
  if (short_form == 0 && keys_in_rows_) {
    kept = long_key | static_cast<std::uint64_t>(key[0].data() - rows_->text().data());
  } else if (short_form == 0) {
    kept = long_key | key_text_.size();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      put_length(key_text_, key[c].size());
      key_text_.append(key[c].data(), key[c].size());
    }
  }
  slots_[i] = slot{static_cast<std::uint32_t>(hash), g, kept};
  if (over_full(std::size_t(g) + 1, slots_.size())) double_slots();
  return g;
}

void key_index::make_slots(std::size_t capacity) {
  assert(slots_.empty());
  slots_.reserve(capacity);
  for (slot& s : std::span(slots_.extend(capacity), capacity)) s = slot{};
  mask_ = capacity - 1;
}

void key_index::double_slots() {
  // The table doubles where it is: its block grows in place (see
  // base/pod_array.h) and every slot moves to its place in the larger table,
  // so that the old and the new table are never held at once, which at a
  // large table's last doubling was the run's peak of memory.
  const std::size_t old_size = slots_.size();
  slots_.reserve(2 * old_size);
  for (slot& s : std::span(slots_.extend(old_size), old_size)) s = slot{};
  mask_ = 2 * old_size - 1;
  // A slot's new place is its old one or the old size above it. Moved in
  // order from the first empty slot e on, each finds its place among slots
  // already moved, provided no search runs past the table's end into the
  // slots not yet moved: the slots before e (a run of slots that began at
  // the old end) and any slot whose search would pass the end are set aside
  // and placed once all others are.
  std::size_t e = 0;
  while (slots_[e].group != none) ++e;
  std::vector<slot> aside(slots_.data(), slots_.data() + e);
  for (std::size_t i = 0; i < e; ++i) slots_[i] = slot{};
  for (std::size_t i = e + 1; i < old_size; ++i) {
    const slot s = slots_[i];
    if (s.group == none) continue;
    slots_[i] = slot{};
    std::size_t at = s.hash & mask_;
    while (at <= mask_ && slots_[at].group != none) ++at;
    if (at > mask_)
      aside.push_back(s);
    else
      slots_[at] = s;
  }
  for (const slot& s : aside) {
    std::size_t at = s.hash & mask_;
    while (slots_[at].group != none) at = (at + 1) & mask_;
    slots_[at] = s;
  }
}

}  // namespace natjoin
