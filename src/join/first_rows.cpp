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
      guard_(&guard),
      rows_begin_(extent.rows_begin),
      rows_end_(extent.rows_end),
      part_(header.name(), header.attrs()) {
  // A line that spans two stretches is moved to the front before the
  // second is read after it.
  buf_.reserve(extent.longest_line + guard.largest_stretch() + text_slack);
  // A part's rows are those the first read counted in it. A line is taken
  // while the part's text is below both reread_part_text and the most text
  // a part holds, and any line then fits, of the right width or not
  // (has_room_for_line asks room for a row even for a line it will drop,
  // as in a table whose every line is dropped).
  const std::size_t text_before_line = std::min(extent.most_part_text, reread_part_text);
  part_.reserve_rows(text_before_line + extent.longest_line + header.attrs().size() + text_slack,
                     most_part_rows_ + 1);
  rewind();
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
  // line and a stretch: each line moves once at most, however many
  // stretches it spans.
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

status first_rows::next(const relation*& part) {
  part = nullptr;
  if (held()) {
    if (!given_) part = header_;
    given_ = true;
    return status();
  }
  run_progress().at(rows_given_);
  part_.clear_rows();
  while (at_ < rows_end_) {
    // The bytes taken so far end at the end of the rows or of the buffer.
    const std::size_t stop = static_cast<std::size_t>(
        std::min<std::uint64_t>(end_, pos_ + (rows_end_ - at_)));
    const char* begin = buf_.data() + pos_;
    // The bytes of a line that spans stretches are looked at once.
    const char* feed =
        static_cast<const char*>(std::memchr(buf_.data() + scanned_, text_syntax::line_feed, stop - scanned_));
    const bool last = feed == nullptr && at_ + (stop - pos_) == rows_end_;
    if (feed == nullptr && !last) {
      scanned_ = stop;
      const status read = fill();
      if (!read.ok()) return read;
      continue;
    }
    const char* line_end = feed != nullptr ? feed : buf_.data() + stop;
    const std::string_view line = line_without_end(begin, line_end);
    if (part_.rows().text().size() >= reread_part_text || !part_.has_room_for_line(line.size())) {
      // The room holds any row: a part never ends empty before the rows do,
      // and if it could, the run would fail rather than end the table early.
      assert(part_.row_count() > 0);
      if (part_.row_count() == 0) return status::no_memory();
      break;
    }
    part_.append_line(line);  // a row of the wrong width is dropped, as the first read did
    const std::size_t taken = (feed != nullptr ? feed + 1 : line_end) - begin;
    pos_ += taken;
    at_ += taken;
    scanned_ = pos_;
  }
  if (part_.row_count() > 0) part = &part_;
  rows_given_ += part_.row_count();
  return status();
}

}  // namespace natjoin
