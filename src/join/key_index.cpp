#include "join/key_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>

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
// elsewhere, so that their cache misses overlap. (Lookups spread over a
// pipeline of three batches, each stage a batch apart, were no faster.)
constexpr std::size_t lookup_batch = 32;

key_index::lookup_room::lookup_room(std::size_t width, std::size_t columns) {
  keys.reserve(lookup_batch * width);
  scratch.reserve(columns);
}

template <typename Visit>
void key_index::in_batches(const row_store& rows, const std::vector<std::uint32_t>& columns,
                           lookup_room& room, Visit visit) const {
  constexpr std::size_t batch = lookup_batch;
  const std::size_t n = rows.size();
  const std::size_t width = columns.size();
  std::vector<std::string_view>& keys = room.keys;
  keys.resize(batch * width);
  std::vector<std::string_view>& scratch = room.scratch;
  std::uint64_t hashes[batch];
  for (std::size_t first = 0; first < n; first += batch) {
    const std::size_t m = std::min(batch, n - first);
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

key_index::key_index(const row_store& rows, std::vector<std::uint32_t> columns,
                     const key_hasher& hasher)
    : columns_(std::move(columns)), hasher_(hasher) {
  assert(!columns_.empty());
  const std::size_t n = rows.size();
  table_rows_ = n;
  // Sized to the table: a table of one row costs bytes, not kilobytes. The
  // table grows as groups come; large ones start at 1,024 slots.
  std::size_t capacity = 4;
  while (capacity < 1024 && capacity < 2 * n) capacity *= 2;
  resize(capacity);
  pod_array<std::uint32_t> group_of_row;
  group_of_row.reserve(n);
  pod_array<std::uint32_t> count;
  lookup_room room(columns_.size(), rows.columns());
  in_batches(rows, columns_, room, [&](const std::string_view* key, std::uint64_t hash) {
    const std::uint32_t g = add(key, hash);
    if (g == count.size()) count.push_back(0);
    ++count[g];
    group_of_row.push_back(g);
  });
  // A counting sort of the rows by group keeps them ascending in a group.
  const std::size_t groups = count.size();
  begin_.reserve(groups + 1);
  std::uint32_t start = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    begin_.push_back(start);
    start += count[g];
    largest_ = std::max(largest_, count[g]);
  }
  begin_.push_back(start);
  order_.extend(n);
  for (std::size_t g = 0; g < groups; ++g) count[g] = begin_[g];
  for (std::size_t r = 0; r < n; ++r) order_[count[group_of_row[r]]++] = static_cast<std::uint32_t>(r);
}

void key_index::keep_rows(const std::uint8_t* live) {
  const std::size_t groups = begin_.size() - 1;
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
  groups.reserve(groups.size() + rows.size());
  std::size_t missing = 0;
  in_batches(rows, columns, room, [&](const std::string_view* key, std::uint64_t hash) {
    const std::uint32_t g = find(key, hash);
    missing += g == none;
    groups.push_back(g);
  });
  return missing;
}

std::uint64_t key_index::short_key(const std::string_view* key) const {
  if (columns_.size() != 1 || key[0].size() > 7) return 0;
  // The value's bytes, read in one load (the 8 bytes from its start can be
  // read) and cut to its length, with its length above them: no two short
  // keys give the same word, and none gives 0.
  std::uint64_t word;
  std::memcpy(&word, key[0].data(), 8);
  const std::size_t n = key[0].size();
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
  if (short_form == 0) {
    kept = long_key | key_text_.size();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      put_length(key_text_, key[c].size());
      key_text_.append(key[c].data(), key[c].size());
    }
  }
  slots_[i] = slot{static_cast<std::uint32_t>(hash), g, kept};
  if (std::size_t(g + 1) * 2 > slots_.size()) resize(slots_.size() * 2);
  return g;
}

void key_index::resize(std::size_t capacity) {
  pod_array<slot> old;
  old.reserve(capacity);
  old.extend(capacity);
  for (slot& s : old) s = slot{};
  std::swap(old, slots_);
  mask_ = capacity - 1;
  for (const slot& s : old) {
    if (s.group == none) continue;
    std::size_t i = s.hash & mask_;
    while (slots_[i].group != none) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace natjoin
