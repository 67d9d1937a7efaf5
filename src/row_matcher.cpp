#include "row_matcher.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>


// A hash join. The right table's rows are grouped by their values in the
// shared columns, each group's rows kept together in ascending order; every
// left row, in order, then looks up its group. That yields the pairs in the
// order of a nested loop over left and right rows, in one pass over each
// table instead of one comparison per pair of rows.

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// A 64-bit hash of `s`. Keys are mostly short: an inline hash of 8 bytes at
// a time costs a fraction of a library call on them.
std::uint64_t hash_bytes(std::string_view s) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = s.size() * k;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  h = (h ^ w) * k;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Keys are mostly short, and a byte loop beats a library call on them.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The values of one table in the shared columns, row by row.
class key_columns {
 public:
  key_columns(const std::vector<attr_head>& attrs, const std::vector<shared_attr>& common,
              bool left_side) {
    columns_.reserve(common.size());
    for (const shared_attr& c : common)
      columns_.push_back(&attrs[left_side ? c.left : c.right].values);
  }

  std::size_t width() const { return columns_.size(); }

  std::string_view value(std::size_t column, std::size_t row) const {
    return (*columns_[column])[row];
  }

  std::uint64_t hash(std::size_t row) const {
    std::uint64_t h = 0;
    for (const string_column* c : columns_)
      h = (h ^ hash_bytes((*c)[row])) * 0x9E3779B97F4A7C15ull;
    return h;
  }

 private:
  std::vector<const string_column*> columns_;
};

// The right table's rows grouped by key. Group g's rows, ascending, are
// rows()[begin(g)] .. rows()[end(g) - 1].
class row_groups {
 public:
  row_groups(const key_columns& keys, std::size_t rows) : width_(keys.width()) {
    // The table grows with the number of groups, not of rows: where keys
    // repeat, a smaller table stays in the caches.
    resize(1024);
    std::vector<std::uint32_t> group_of_row;
    group_of_row.reserve(rows);
    in_batches(keys, rows, [&](std::size_t r, std::uint64_t h) {
      group_of_row.push_back(add(keys, r, h));
    });
    // Counting sort of the rows by group; rows stay ascending within a group.
    begin_.assign(count_.size() + 1, 0);
    for (std::size_t g = 0; g < count_.size(); ++g) begin_[g + 1] = begin_[g] + count_[g];
    std::vector<std::uint32_t> next_place(begin_.begin(), begin_.end() - 1);
    rows_.resize(rows);
    for (std::size_t r = 0; r < rows; ++r)
      rows_[next_place[group_of_row[r]]++] = static_cast<std::uint32_t>(r);
  }

  // Calls visit(row, hash) for the rows 0 .. rows - 1 of `probe`, in order.
  // Each visit that looks up a key waits on loads at random places: the hash
  // slot, then the group's key. Rows go in batches that request these for
  // the whole batch before the first visit, so that a batch's cache misses
  // overlap instead of following one another.
  template <typename Visit>
  void in_batches(const key_columns& probe, std::size_t rows, Visit visit) const {
    constexpr std::size_t batch = 16;
    std::uint64_t hashes[batch];
    for (std::size_t first = 0; first < rows; first += batch) {
      const std::size_t n = std::min(batch, rows - first);
      for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = probe.hash(first + i);
        __builtin_prefetch(&slots_[hashes[i] & mask_]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const slot& s = slots_[hashes[i] & mask_];
        if (s.group != none && s.hash == hashes[i]) keys_.prefetch(s.group * width_);
      }
      for (std::size_t i = 0; i < n; ++i) visit(first + i, hashes[i]);
    }
  }

  // The group whose key equals `row` of `probe` (whose hash is `h`), or none.
  std::uint32_t find(const key_columns& probe, std::size_t row, std::uint64_t h) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (s.group == none) return none;
      if (s.hash == h && has_key(s.group, probe, row)) return s.group;
    }
  }

  std::uint32_t begin(std::uint32_t g) const { return begin_[g]; }
  std::uint32_t end(std::uint32_t g) const { return begin_[g + 1]; }
  const std::vector<std::uint32_t>& rows() const { return rows_; }

 private:
  struct slot {
    std::uint64_t hash = 0;  // of the group's key
    std::uint32_t group = none;
  };

  // Whether group g's key is that of `row` of `probe`. The groups' keys are
  // kept apart from the table, one copy each: comparing with them touches
  // a small, mostly cached store instead of the whole table.
  bool has_key(std::uint32_t g, const key_columns& probe, std::size_t row) const {
    for (std::size_t c = 0; c < width_; ++c)
      if (!same_bytes(keys_.get(static_cast<std::uint32_t>(g * width_ + c)),
                      probe.value(c, row)))
        return false;
    return true;
  }

  // Puts row `r` of `keys`, whose key has hash `h`, in its group, making the
  // group if it is new; returns the group.
  std::uint32_t add(const key_columns& keys, std::size_t r, std::uint64_t h) {
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.group == none) break;
      if (s.hash == h && has_key(s.group, keys, r)) {
        ++count_[s.group];
        return s.group;
      }
    }
    const std::uint32_t g = static_cast<std::uint32_t>(count_.size());
    for (std::size_t c = 0; c < width_; ++c) keys_.add(keys.value(c, r));
    slots_[i] = slot{h, g};
    count_.push_back(1);
    if (count_.size() * 2 > slots_.size()) resize(slots_.size() * 2);
    return g;
  }

  // Makes the table `capacity` slots large, a power of two, keeping every
  // group.
  void resize(std::size_t capacity) {
    std::vector<slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const slot& s : old) {
      if (s.group == none) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].group != none) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::size_t width_;  // key columns
  std::size_t mask_ = 0;
  std::vector<slot> slots_;  // open addressing
  string_pool keys_;  // group g's key values are entries g * width_ and on
  std::vector<std::uint32_t> count_;  // rows per group
  std::vector<std::uint32_t> begin_;  // where each group starts in rows_
  std::vector<std::uint32_t> rows_;
};

}  // namespace

join_plan plan_join(const std::vector<attr_head>& left,
                    const std::vector<attr_head>& right) {
  join_plan plan;
  for (std::size_t i = 0; i < right.size(); ++i) {
    std::size_t j = 0;
    while (j < left.size() &&
           !(left[j].width == right[i].width && left[j].name == right[i].name))
      ++j;
    if (j < left.size())
      plan.common.push_back({j, i});
    else
      plan.added.push_back(i);
  }
  return plan;
}

// The right table grouped by key, and each left row's group.
struct row_matcher::index {
  index(const std::vector<attr_head>& left, std::size_t left_rows,
        const std::vector<attr_head>& right, std::size_t right_rows,
        const std::vector<shared_attr>& common)
      : left_keys(left, common, true),
        right_keys(right, common, false),
        groups(right_keys, right_rows) {
    group_of.reserve(left_rows);
    groups.in_batches(left_keys, left_rows, [&](std::size_t k, std::uint64_t h) {
      group_of.push_back(groups.find(left_keys, k, h));
    });
  }

  key_columns left_keys;
  key_columns right_keys;
  row_groups groups;
  std::vector<std::uint32_t> group_of;  // `none` for a left row without a match
};

row_matcher::row_matcher(const std::vector<attr_head>& left, std::size_t left_rows,
                         const std::vector<attr_head>& right, std::size_t right_rows,
                         const std::vector<shared_attr>& common)
    : left_rows_(left_rows), right_rows_(right_rows) {
  if (common.empty()) {
    size_ = std::uint64_t(left_rows) * right_rows;
    return;
  }
  index_ = std::make_unique<index>(left, left_rows, right, right_rows, common);
  for (std::uint32_t g : index_->group_of)
    if (g != none) size_ += index_->groups.end(g) - index_->groups.begin(g);
}

row_matcher::~row_matcher() = default;

std::size_t row_matcher::next(std::uint32_t* left, std::uint32_t* right, std::size_t max) {
  std::size_t n = 0;
  while (n < max && k_ < left_rows_) {
    std::size_t begin = 0, end = right_rows_;
    const std::uint32_t* rows = nullptr;  // right row i is rows[i], or i itself
    if (index_) {
      const std::uint32_t g = index_->group_of[k_];
      if (g == none) {
        ++k_;
        continue;
      }
      begin = index_->groups.begin(g);
      end = index_->groups.end(g);
      rows = index_->groups.rows().data();
    }
    const std::size_t take = std::min(max - n, end - begin - pos_);
    std::fill(left + n, left + n + take, static_cast<std::uint32_t>(k_));
    if (rows) {
      std::copy(rows + begin + pos_, rows + begin + pos_ + take, right + n);
    } else {
      for (std::size_t i = 0; i < take; ++i)
        right[n + i] = static_cast<std::uint32_t>(begin + pos_ + i);
    }
    n += take;
    pos_ += take;
    if (begin + pos_ == end) {
      ++k_;
      pos_ = 0;
    }
  }
  return n;
}
