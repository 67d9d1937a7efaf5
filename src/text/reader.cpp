#include "text/reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/copy_bytes.h"
#include "base/limits.h"
#include "text/format.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t block_size = 1 << 20;

}  // namespace

bool line_source::refill() {
  base_ += end_;
  pos_ = end_ = 0;
  if (buf_.empty()) buf_.extend(block_size + text_slack);
  const status read = in_.read(buf_.data(), block_size, end_);
  if (!read.ok()) {
    failure_ = read;
    end_ = 0;
    return false;
  }
  return end_ > 0;
}

bool line_source::next(std::string_view& line) {
  if (!failure_.ok()) return false;
  if (carry_returned_) {
    carry_.clear();
    carry_returned_ = false;
  }
  for (;;) {
    const char* begin = buf_.data() + pos_;
    const char* feed =
        end_ > pos_ ? static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_)) : nullptr;
    if (feed != nullptr) {
      pos_ = feed - buf_.data() + 1;
      if (carry_.empty()) {
        line = line_without_end(begin, feed);
      } else {
        carry_.append(begin, feed - begin);
        carry_.reserve(carry_.size() + text_slack);
        line = line_without_end(carry_.data(), carry_.data() + carry_.size());
        carry_returned_ = true;
      }
      return true;
    }
    carry_.append(begin, end_ - pos_);
    pos_ = end_;
    if (!refill()) {
      if (!failure_.ok() || carry_.empty()) return false;
      carry_.reserve(carry_.size() + text_slack);
      // The last line, without a line feed.
      line = line_without_end(carry_.data(), carry_.data() + carry_.size());
      carry_returned_ = true;
      return true;
    }
  }
}

bool table_reader::next_line(std::string_view& line) {
  if (!lines_.next(line)) return false;
  ++line_number_;
  return true;
}

status table_reader::read_title(std::string& title) {
  title.clear();
  std::string_view line;
  if (next_line(line)) title.assign(line);
  return lines_.failure();
}

status table_reader::read_header(relation& t, bool& found) {
  t = relation();
  found = false;
  at_end_ = false;
  std::string_view line;
  do {
    if (!next_line(line)) {
      at_end_ = true;
      return lines_.failure();
    }
  } while (line.empty());

  std::string name;
  std::vector<attr_head> attrs;
  if (!parse_header(line, name, attrs)) return status::bad_header(line_number_);
  t = relation(std::move(name), std::move(attrs));
  found = true;
  return status();
}

status table_reader::read(relation& t, bool& found) {
  status result = read_header(t, found);
  if (!result.ok() || !found) return result;
  found = false;
  std::string_view line;
  for (;;) {
    if (!next_line(line)) {
      at_end_ = true;
      result = lines_.failure();
      break;
    }
    if (line.empty()) break;
    if (!t.append_line(line)) continue;  // a row that does not fit is dropped
    if (!within_row_limit(t.row_count())) {
      result = status::no_memory();
      break;
    }
  }
  if (!result.ok()) {
    t = relation();
    return result;
  }
  found = true;
  return result;
}

namespace {

// The number of commas in `line`.
// REQUIRES: the text_slack bytes after it can be read.
std::size_t count_commas(std::string_view line) {
  std::size_t commas = 0;
  const char* p = line.data();
  const char* end = p + line.size();
#ifdef __SSE2__
  // Sixteen bytes at a time, as rows are copied: this is all the first
  // read does with a row.
  const __m128i comma = _mm_set1_epi8(',');
  for (; p < end; p += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma)));
    const std::size_t left = end - p;
    if (left < 16) mask &= (1u << left) - 1;
    // Commas are few: a bit at a time beats the library's popcount, which
    // the baseline instruction set lacks.
    for (; mask != 0; mask &= mask - 1) ++commas;
  }
#else
  for (; p < end; ++p) commas += *p == ',';
#endif
  return commas;
}

}  // namespace

status table_reader::skim(table_extent& t, bool& found) {
  t = table_extent();
  status result = read_header(t.header, found);
  if (!result.ok() || !found) return result;
  found = false;
  const std::size_t columns = t.header.attrs().size();
  t.rows_begin = t.rows_end = lines_.next_offset();
  std::string_view line;
  for (;;) {
    if (!next_line(line)) {
      at_end_ = true;
      result = lines_.failure();
      break;
    }
    if (line.empty()) break;
    const std::uint64_t next = lines_.next_offset();
    t.longest_line = std::max<std::size_t>(t.longest_line, next - t.rows_end);
    t.rows_end = next;
    // A row as held has a blank after each comma; one of the wrong width
    // is dropped, as read drops it.
    const std::size_t commas = count_commas(line);
    if (commas + 1 != columns) continue;
    t.longest_row = std::max(t.longest_row, line.size() + commas);
    if (!within_row_limit(++t.rows)) {
      result = status::no_memory();
      break;
    }
  }
  if (!result.ok()) {
    t = table_extent();
    return result;
  }
  found = true;
  return result;
}
