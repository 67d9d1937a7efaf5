#include "relation/row_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/copy_bytes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

using text_syntax::line_feed;
using text_syntax::value_separator;
using text_syntax::value_mark;

// Values are found by their commas, each followed by the one blank below.
static_assert(value_separator == ", " && value_separator[0] == value_mark);

namespace {

// The address just past the k-th comma from `p` on.
// REQUIRES: k >= 1, there are k commas, and the 16 bytes after the last of
// them can be read.
const char* skip_commas(const char* p, std::size_t k) {
#ifdef __SSE2__
  // Sixteen bytes at a time: finding a value far into a row costs a few
  // steps, not one per byte.
  const __m128i comma = _mm_set1_epi8(value_mark);
  for (;;) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma)));
    for (; mask != 0; mask &= mask - 1)
      if (--k == 0) return p + __builtin_ctz(mask) + 1;
    p += 16;
  }
#else
  for (;; ++p)
    if (*p == value_mark && --k == 0) return p + 1;
#endif
}

}  // namespace

row_store::row_store(const row_store& other)
    : columns_(other.columns_),
      text_(other.text_),
      ends_(other.ends_),
      value_ends_(other.value_ends_),
      has_bounds_(other.has_bounds_) {
  text_.reserve(text_.size() + text_slack);
}

row_store& row_store::operator=(const row_store& other) {
  if (this != &other) *this = row_store(other);
  return *this;
}

void row_store::set_columns(std::size_t columns) {
  assert(size() == 0);
  columns_ = columns;
}

std::string_view row_store::values(std::size_t r, std::size_t first, std::size_t last) const {
  assert(first <= last && last < columns_);
  const std::uint64_t row_begin = r == 0 ? 0 : ends_[r - 1];
  const std::uint64_t row_end = ends_[r] - 1;
  const char* text = text_.data();
  if (has_bounds_) {
    const std::uint64_t begin = first == 0 ? row_begin : value_ends_[r * columns_ + first - 1] + 2;
    return std::string_view(text + begin, value_ends_[r * columns_ + last] - begin);
  }
  // Every comma in the row ends a value and is followed by a blank.
  const char* begin = first == 0 ? text + row_begin : skip_commas(text + row_begin, first) + 1;
  if (last + 1 == columns_) return std::string_view(begin, text + row_end - begin);
  const char* end = skip_commas(begin, last - first + 1) - 1;
  return std::string_view(begin, end - begin);
}

const char* row_store::value_end(const char* at) {
#ifdef __SSE2__
  // Sixteen bytes at a time, as the keys compared with a row's text are
  // mostly shorter than that.
  const __m128i comma = _mm_set1_epi8(value_mark), feed = _mm_set1_epi8(line_feed);
  for (;; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, feed))));
    if (mask != 0) return at + __builtin_ctz(mask);
  }
#else
  while (*at != value_mark && *at != line_feed) ++at;
  return at;
#endif
}

void row_store::split(std::size_t r, std::vector<std::string_view>& values) const {
  values.resize(columns_);
  if (columns_ == 0) return;
  if (has_bounds_) {
    for (std::size_t c = 0; c < columns_; ++c) values[c] = value(r, c);
    return;
  }
  const std::string_view row_text = row(r);
  const char* p = row_text.data();
  const char* end = p + row_text.size();
  for (std::size_t c = 0; c + 1 < columns_; ++c) {
    const char* comma = p;
    while (*comma != value_mark) ++comma;
    values[c] = std::string_view(p, comma - p);
    p = comma + 2;
  }
  values[columns_ - 1] = std::string_view(p, end - p);
}

std::size_t row_store::held_size(std::string_view line) const {
  std::size_t commas = 0;
  const char* p = line.data();
  const char* end = p + line.size();
#ifdef __SSE2__
  // Sixteen bytes at a time, as rows are copied: where the first table is
  // read again, this is all its first read does with a row. Commas are
  // few: a bit at a time beats the library's popcount, which the baseline
  // instruction set lacks.
  const __m128i comma = _mm_set1_epi8(value_mark);
  for (; p < end; p += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma)));
    const std::size_t left = end - p;
    if (left < 16) mask &= (1u << left) - 1;
    for (; mask != 0; mask &= mask - 1) ++commas;
  }
#else
  for (; p < end; ++p) commas += *p == value_mark;
#endif
  // Each comma is held followed by the blank of value_separator.
  return commas + 1 == columns_ ? line.size() + commas : not_a_row;
}

bool row_store::has_room_for_line(std::size_t line_size) const {
  return text_.capacity() - text_.size() >= line_size + columns_ + text_slack && ends_.room() >= 1;
}

namespace {

// Copies the row `line`, whose values are separated by bare commas, to
// `out` as a store holds it, a blank after each comma, and gives back where
// its text ends there (its line feed is the caller's to write); or nullptr
// where it does not hold exactly `columns` values. Writes only below
// out + line.size() + columns + text_slack, whatever the line holds.
// REQUIRES: columns >= 1; the text_slack bytes after `line` can be read.
[[gnu::always_inline]] inline char* copy_row(std::string_view line, std::size_t columns, char* out) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::size_t commas = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: each is copied whole, and the first comma in it
  // ends the stretch copied. Values are short as a rule, and a library call
  // per value cost more than the copying. The line's text_slack bytes
  // make the last loads safe; bytes past its end are copied but not kept.
  const __m128i comma = _mm_set1_epi8(value_mark);
  while (p < end) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
    const std::size_t left = end - p;
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma)));
    if (left < 16) mask &= (1u << left) - 1;
    if (mask == 0) {
      const std::size_t step = left < 16 ? left : 16;
      p += step;
      out += step;
      continue;
    }
    if (++commas == columns) break;
    const unsigned at = static_cast<unsigned>(__builtin_ctz(mask)) + 1;
    p += at;
    out += at;
    *out++ = ' ';
  }
#else
  for (; p != end; ++p) {
    const char ch = *p;
    *out++ = ch;
    if (ch == value_mark) {
      if (++commas == columns) break;
      *out++ = ' ';
    }
  }
#endif
  return commas + 1 == columns ? out : nullptr;
}

}  // namespace

bool row_store::append_line(std::string_view line) {
  assert(columns_ >= 1);
  // The line is copied once, a blank going in after each comma; a line with
  // too many or too few commas is taken back.
  const std::size_t base = text_.size();
  char* out = copy_row(line, columns_, text_.extend(line.size() + columns_ + text_slack));
  if (out == nullptr) {
    text_.truncate(base);
    return false;
  }
  *out++ = line_feed;
  text_.truncate(out - text_.data());
  if (has_bounds_) {
    // Bounds are kept for every value once one held a comma.
    std::size_t start = base;
    for (std::size_t c = 0; c < columns_; ++c) {
      const char* e = c + 1 < columns_
                          ? static_cast<const char*>(std::memchr(text_.data() + start, value_mark,
                                                                 text_.size() - start))
                          : text_.data() + text_.size() - 1;
      value_ends_.push_back(e - text_.data());
      start = e - text_.data() + 2;
    }
  }
  ends_.push_back(text_.size());
  return true;
}

void row_store::add_unplaced_rows(std::size_t text_bytes, std::size_t rows) {
  assert(!has_bounds_);
  text_.extend(text_bytes + text_slack);
  text_.truncate(text_.size() - text_slack);
  ends_.extend(rows, text_.size());
}

std::size_t row_store::place_row(std::string_view line, std::size_t r, std::uint64_t at,
                                 std::uint64_t limit) {
  assert(columns_ >= 1 && !has_bounds_ && at <= limit && limit <= text_.size());
  char* begin = text_.data() + at;
  char* out;
  if (line.size() + columns_ + text_slack <= limit - at) {
    // Room enough for copy_row's blocks, whatever it keeps of them: the
    // bytes past the row are the next rows', written after it.
    out = copy_row(line, columns_, begin);
    if (out == nullptr) return 0;
  } else {
    // The last rows before `limit`, past which another thread may be
    // writing: measured first, then copied a byte at a time.
    const std::size_t held = held_size(line);
    if (held == not_a_row) return 0;
    out = begin;
    for (const char ch : line) {
      *out++ = ch;
      if (ch == value_mark) *out++ = ' ';
    }
  }
  *out++ = line_feed;
  assert(r < size() && at + (out - begin) <= limit);
  ends_.set(r, at + (out - begin));
  return out - begin;
}

bool row_store::append_values(const std::vector<std::string>& values) {
  if (values.size() != columns_) return false;
  if (!has_bounds_) {
    for (const std::string& v : values)
      if (v.find(value_mark) != std::string::npos) {
        keep_value_bounds();
        break;
      }
  }
  std::size_t bytes = 1;
  for (const std::string& v : values) bytes += v.size() + value_separator.size();
  const std::size_t size = bytes - (values.empty() ? 0 : value_separator.size());
  char* out = text_.extend(size + text_slack);
  text_.truncate(text_.size() - text_slack);
  for (std::size_t c = 0; c < values.size(); ++c) {
    if (c > 0) {
      std::memcpy(out, value_separator.data(), value_separator.size());
      out += value_separator.size();
    }
    std::memcpy(out, values[c].data(), values[c].size());
    out += values[c].size();
    if (has_bounds_) value_ends_.push_back(out - text_.data());
  }
  *out = line_feed;
  ends_.push_back(text_.size());
  return true;
}

std::size_t row_store::longest_row() const {
  std::uint64_t longest = 0;
  for (std::size_t r = 0; r < size(); ++r) longest = std::max(longest, row_end(r) - row_begin(r));
  return static_cast<std::size_t>(longest);
}

char* row_store::append_row_text(std::size_t n) {
  assert(!has_bounds_);
  char* out = text_.extend(n + 1 + text_slack);
  text_.truncate(text_.size() - text_slack);
  out[n] = line_feed;
  ends_.push_back(text_.size());
  return out;
}

void row_store::keep_value_bounds() {
  for (std::size_t r = 0; r < size(); ++r)
    for (std::size_t c = 0; c < columns_; ++c) {
      std::string_view v = value(r, c);
      value_ends_.push_back(v.data() + v.size() - text_.data());
    }
  has_bounds_ = true;
}

}  // namespace natjoin
