#include "join/first_rows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/copy_bytes.h"
#include "io/progress.h"

namespace natjoin {

first_rows::first_rows(const relation& held)
    : header_(&held),
      size_(held.row_count()),
      longest_row_(held.rows().longest_row()),
      most_part_rows_(held.row_count()) {}

first_rows::first_rows(const relation& header, const table_extent& extent, reread_guard& guard)
    : header_(&header),
      size_(extent.rows),
      longest_row_(extent.longest_row),
      most_part_rows_(extent.most_part_rows),
      parts_(extent.parts),
      part_bytes_(extent.part_bytes),
      most_part_text_(extent.most_part_text),
      most_part_lines_(extent.part_bytes + extent.longest_line),
      longest_line_(extent.longest_line),
      guard_(&guard),
      rows_begin_(extent.rows_begin),
      rows_end_(extent.rows_end),
      part_(part_room()) {
  // A part's lines stay where they are read while the next stretch is read
  // after them.
  buf_.reserve(most_part_lines_ + guard.largest_stretch() + text_slack);
  rewind();
}

relation first_rows::part_room() const {
  relation part(header_->name(), header_->attrs());
  // A part's rows are those the first read counted in it. A line being
  // made a row takes room for its bytes, a blank after each comma, and
  // text_slack more for a moment, whether it is then kept or dropped; the
  // rows before it, fewer than part_bytes_ bytes in the file, take at most
  // twice as many held, each comma gaining a blank.
  const std::size_t text_before_line = std::min(most_part_text_, 2 * part_bytes_);
  part.reserve_rows(text_before_line + longest_line_ + header_->attrs().size() + text_slack,
                    most_part_rows_ + 1);
  return part;
}

void first_rows::rewind() {
  given_ = false;
  rows_given_ = 0;
  if (held()) return;
  pos_ = end_ = scanned_ = 0;
  at_ = rows_begin_;
  next_stretch_ = rows_begin_ < rows_end_ ? guard_->stretch_at(rows_begin_) : 0;
}

status first_rows::fill() {
  // The bytes not yet taken move to the front only where the next stretch
  // would not fit after them, and then make room for the rest of their
  // part and a stretch: each byte moves once at most, however many
  // stretches its part spans.
  const std::size_t k = next_stretch_++;
  const std::size_t size = guard_->stretch_size(k);
  if (buf_.capacity() - text_slack - end_ < size) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    scanned_ -= pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  const std::size_t tail = end_ - pos_;
  const status read = guard_->read_again(k, buf_.data() + end_);
  if (!read.ok()) return read;
  // buf_[end_] stands for the offset stretch_begin(k); the first stretch of
  // a pass may begin before the rows.
  if (tail == 0) {
    pos_ = end_ + static_cast<std::size_t>(at_ - guard_->stretch_begin(k));
    scanned_ = pos_;
  }
  end_ += size;
  return status();
}

status first_rows::next_lines(std::string_view& lines) {
  assert(!held());
  lines = std::string_view();
  const std::uint64_t left = rows_end_ - at_;  // the bytes of the rows not yet taken
  if (left == 0) return status();
  // A part's lines end with the line that holds the last byte of its
  // part_bytes_ of the rows (see part_of_line), as the first read counted,
  // or with the rows. Only that line's end is looked for, the lines before
  // it not one by one.
  const std::uint64_t part_end =
      rows_begin_ + (part_of_line(at_, rows_begin_, part_bytes_) + 1) * part_bytes_;
  const std::size_t last_byte = static_cast<std::size_t>(std::min(left, part_end - at_) - 1);
  std::size_t taken = 0;
  for (;;) {
    // The bytes buffered end at the end of the rows or of the buffer.
    const std::size_t stop =
        static_cast<std::size_t>(std::min<std::uint64_t>(end_, pos_ + left));
    const std::size_t from = std::max(scanned_, pos_ + last_byte);
    if (from < stop) {
      const char* feed = static_cast<const char*>(
          std::memchr(buf_.data() + from, text_syntax::line_feed, stop - from));
      if (feed != nullptr) {
        taken = feed + 1 - (buf_.data() + pos_);
        break;
      }
      scanned_ = stop;  // the bytes of a line that spans stretches are looked at once
    }
    if (stop == pos_ + left) {
      taken = static_cast<std::size_t>(left);  // the last line, without a line feed
      break;
    }
    const status read = fill();
    if (!read.ok()) return read;
  }
  lines = std::string_view(buf_.data() + pos_, taken);
  pos_ += taken;
  at_ += taken;
  scanned_ = pos_;
  return status();
}

status first_rows::make_rows(std::string_view lines, relation& part) const {
  part.clear_rows();
  const char* at = lines.data();
  const char* const end = at + lines.size();
  while (at < end) {
    const char* feed = static_cast<const char*>(std::memchr(at, text_syntax::line_feed, end - at));
    const char* line_end = feed != nullptr ? feed : end;
    const std::string_view line = line_without_end(at, line_end);
    // The room holds any part's rows: a part is never cut short, and if it
    // could be, the run would fail rather than end the table early.
    assert(part.has_room_for_line(line.size()));
    if (!part.has_room_for_line(line.size())) return status::no_memory();
    part.append_line(line);  // a row of the wrong width is dropped, as the first read did
    at = feed != nullptr ? feed + 1 : end;
  }
  return status();
}

status first_rows::next(const relation*& part) {
  part = nullptr;
  if (held()) {
    if (!given_) part = header_;
    given_ = true;
    return status();
  }
  run_progress().at(rows_given_);
  // A part whose every line is dropped gives no rows; the next is taken.
  std::string_view lines;
  do {
    status done = next_lines(lines);
    if (done.ok()) done = make_rows(lines, part_);
    if (!done.ok()) return done;
  } while (part_.row_count() == 0 && !lines.empty());
  if (part_.row_count() > 0) part = &part_;
  rows_given_ += part_.row_count();
  return status();
}

}  // namespace natjoin
