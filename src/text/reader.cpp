#include "text/reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/copy_bytes.h"
#include "base/limits.h"
#include "text/format.h"

namespace natjoin {


namespace {

constexpr std::size_t block_size = 1 << 20;

}  // namespace

status line_source::refill() {
  base_ += end_;
  pos_ = end_ = 0;
  if (buf_.empty()) buf_.extend(block_size + text_slack);
  const status read = in_.read(buf_.data(), block_size, end_);
  if (!read.ok()) {
    failure_ = read;
    end_ = 0;
  }
  return read;
}

result<std::optional<std::string_view>> line_source::next() {
  if (!failure_.ok()) return failure_;
  if (carry_returned_) {
    carry_.clear();
    carry_returned_ = false;
  }
  for (;;) {
    const char* begin = buf_.data() + pos_;
    const char* feed = end_ > pos_ ? static_cast<const char*>(
                                         std::memchr(begin, text_syntax::line_feed, end_ - pos_))
                                   : nullptr;
    if (feed != nullptr) {
      pos_ = feed - buf_.data() + 1;
      if (carry_.empty()) return std::optional(line_without_end(begin, feed));
      carry_.append(begin, feed - begin);
      carry_.reserve(carry_.size() + text_slack);
      carry_returned_ = true;
      return std::optional(line_without_end(carry_.data(), carry_.data() + carry_.size()));
    }
    carry_.append(begin, end_ - pos_);
    pos_ = end_;
    const status read = refill();
    // A failed read ends no line: what was read of it is not a line.
    if (!read.ok()) return read;
    if (end_ == 0) {
      if (carry_.empty()) return std::optional<std::string_view>();
      carry_.reserve(carry_.size() + text_slack);
      carry_returned_ = true;
      // The last line, without a line feed.
      return std::optional(line_without_end(carry_.data(), carry_.data() + carry_.size()));
    }
  }
}

result<std::optional<std::string_view>> table_reader::next_line() {
  result<std::optional<std::string_view>> line = lines_.next();
  if (line.ok() && line.value()) ++line_number_;
  return line;
}

status table_reader::read_title(std::string& title) {
  title.clear();
  result<std::optional<std::string_view>> line = next_line();
  if (!line.ok()) return line.failure();
  if (line.value()) title.assign(*line.value());
  return status();
}

result<std::optional<relation>> table_reader::read_header() {
  at_end_ = false;
  std::string_view line;
  do {
    result<std::optional<std::string_view>> next = next_line();
    if (!next.ok()) return next.failure();
    if (!next.value()) {
      at_end_ = true;
      return std::optional<relation>();
    }
    line = *next.value();
  } while (line.empty());

  std::string name;
  std::vector<attr_head> attrs;
  const status header = parse_header(line, line_number_, name, attrs);
  if (!header.ok()) return header;
  return std::optional(relation(std::move(name), std::move(attrs)));
}

result<std::optional<relation>> table_reader::read() {
  result<std::optional<relation>> table = read_header();
  if (!table.ok() || !table.value()) return table;
  relation& t = *table.value();
  for (;;) {
    result<std::optional<std::string_view>> line = next_line();
    if (!line.ok()) return line.failure();
    if (!line.value()) {
      at_end_ = true;
      break;
    }
    if (line.value()->empty()) break;
    if (!t.append_line(*line.value())) continue;  // a row that does not fit is dropped
    if (!within_row_limit(t.row_count())) return status::no_memory();
  }
  return table;
}

result<std::optional<table_extent>> table_reader::skim(std::size_t part_bytes_at) {
  result<std::optional<relation>> header = read_header();
  if (!header.ok()) return header.failure();
  if (!header.value()) return std::optional<table_extent>();
  std::optional<table_extent> extent(std::in_place);
  table_extent& t = *extent;
  t.header = std::move(*header.value());
  t.part_bytes = part_bytes_at;
  // The rows are measured as the store the reader fills would take them.
  const row_store shape(t.header.attrs().size());
  t.rows_begin = t.rows_end = lines_.next_offset();
  // The parts the rows will be given in again, as first_rows cuts them: the
  // room of a pass is made for the largest, not for the largest there can be.
  // A part ends at the line that takes its bytes in the input to
  // part_bytes_at; only then is it weighed against the largest, this
  // loop being the whole of the first read's work on a row.
  std::size_t part_bytes = 0, part_text = 0, part_rows = 0;
  const auto end_part = [&] {
    t.parts += part_bytes > 0;
    t.most_part_rows = std::max(t.most_part_rows, part_rows);
    t.most_part_text = std::max(t.most_part_text, part_text);
    part_bytes = part_text = part_rows = 0;
  };
  for (;;) {
    result<std::optional<std::string_view>> next = next_line();
    if (!next.ok()) return next.failure();
    if (!next.value()) {
      at_end_ = true;
      break;
    }
    const std::string_view line = *next.value();
    if (line.empty()) break;
    const std::uint64_t after = lines_.next_offset();
    const std::size_t bytes = after - t.rows_end;
    t.longest_line = std::max(t.longest_line, bytes);
    t.rows_end = after;
    part_bytes += bytes;
    // A row of the wrong width is dropped, as read drops it.
    const std::size_t held = shape.held_size(line);
    if (held != row_store::not_a_row) {
      t.longest_row = std::max(t.longest_row, held);
      if (!within_row_limit(++t.rows)) return status::no_memory();
      ++part_rows;
      part_text += held + 1;  // and its line feed
    }
    if (part_bytes >= part_bytes_at) end_part();
  }
  end_part();
  return extent;
}

}  // namespace natjoin
