#include "text/reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "base/copy_bytes.h"
#include "base/limits.h"
#include "text/format.h"
#include "text/skim_on_workers.h"

namespace natjoin {


namespace {

constexpr std::size_t block_size = 1 << 20;

}  // namespace

status line_source::refill() {
  base_ += end_;
  pos_ = end_ = 0;
  if (buf_.size() < block_size + text_slack) buf_.extend(block_size + text_slack - buf_.size());
  const status read = in_.read(buf_.data(), block_size, end_);
  if (!read.ok()) {
    failure_ = read;
    end_ = 0;
  }
  input_ended_ = read.ok() && end_ == 0;
  return read;
}

void line_source::make_room(std::size_t bytes) {
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    base_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  const std::size_t size = std::max(bytes, block_size) + text_slack;
  if (buf_.size() < size) buf_.extend(size - buf_.size());
}

namespace {

// Whether an empty line ends in buf[from, to): a line feed there at the
// start of a line, or after a carriage return that is. buf[0] starts a
// line.
bool ends_empty_line(const char* buf, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to;) {
    const void* found = std::memchr(buf + at, text_syntax::line_feed, to - at);
    if (found == nullptr) return false;
    const std::size_t feed = static_cast<const char*>(found) - buf;
    std::size_t start = feed;
    if (start > 0 && buf[start - 1] == text_syntax::carriage_return) --start;
    if (start == 0 || buf[start - 1] == text_syntax::line_feed) return true;
    at = feed + 1;
  }
  return false;
}

}  // namespace

result<line_source::line_run> line_source::next_lines(std::size_t most) {
  assert(most >= 1);
  if (!failure_.ok()) return failure_;
  if (carry_returned_) {
    carry_.clear();
    carry_returned_ = false;
  }
  make_room(most);
  while (end_ < most && !input_ended_) {
    const std::size_t asked = most - end_, before = end_;
    std::size_t got = 0;
    const status read = in_.read(buf_.data() + end_, asked, got);
    if (!read.ok()) {
      failure_ = read;
      return read;
    }
    input_ended_ = got == 0;
    end_ += got;
    // A source that gives less than asked may be giving a line at a time:
    // it is read no further once the table's end is in hand.
    if (got > 0 && got < asked && ends_empty_line(buf_.data(), before, end_))
      break;
  }
  line_run run;
  if (input_ended_ && end_ <= most) {
    run.bytes = std::string_view(buf_.data(), end_);
    run.input_ends = true;
    return run;
  }
  const void* last_feed = memrchr(buf_.data(), text_syntax::line_feed, std::min(end_, most));
  if (last_feed != nullptr)
    run.bytes = std::string_view(buf_.data(), static_cast<const char*>(last_feed) - buf_.data() + 1);
  return run;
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

table_reader::table_reader(byte_source& in, pool_on_demand* workers, std::size_t run_bytes)
    : lines_(in), workers_(workers), run_bytes_(run_bytes) {}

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
  if (workers_ != nullptr && workers_->has_workers()) {
    const status rows = read_rows_on_workers(t);
    if (!rows.ok()) return rows;
    return table;
  }
  const result<bool> rows = read_rows_one_by_one(t, std::uint64_t(-1));
  if (!rows.ok()) return rows.failure();
  return table;
}

result<bool> table_reader::read_rows_one_by_one(relation& t, std::uint64_t most) {
  const std::uint64_t start = lines_.next_offset();
  while (lines_.next_offset() - start < most) {
    result<std::optional<std::string_view>> line = next_line();
    if (!line.ok()) return line.failure();
    if (!line.value()) {
      at_end_ = true;
      return true;
    }
    if (line.value()->empty()) return true;
    if (!t.append_line(*line.value())) continue;  // a row that does not fit is dropped
    if (!within_row_limit(t.row_count())) return status::no_memory();
  }
  return false;
}

std::uint64_t table_reader::bytes_one_by_one() const {
  // A small table is read a line at a time, as on one thread: only what
  // is left once this much has been read is worth the workers.
  constexpr std::uint64_t one_by_one = std::uint64_t(256) << 10;
  return std::min<std::uint64_t>(one_by_one, run_bytes_ != any_run_size ? run_bytes_ : one_by_one);
}

template <typename OneByOne, typename OnWorkers>
status table_reader::in_runs(OneByOne&& one_by_one, OnWorkers&& on_workers) {
  // The pool is made only once there is a run of lines for it: a table of
  // one long line is read with the memory its threads would take. The runs
  // grow to the most, so that a table not much past small does not make
  // the input's buffer that large.
  const std::size_t most_run =
      run_bytes_ != any_run_size ? run_bytes_ : workers_->size() * run_bytes_per_worker;
  std::size_t run = std::min(most_run, run_bytes_per_worker);
  for (;;) {
    const std::uint64_t offset = lines_.next_offset();
    result<line_source::line_run> next = lines_.next_lines(run);
    if (!next.ok()) return next.failure();
    const line_source::line_run& lines = next.value();
    if (lines.bytes.empty() && lines.input_ends) {
      at_end_ = true;
      return status();
    }
    if (lines.bytes.size() < bytes_one_by_one()) {
      // A line longer than a run, or too few lines for the workers, as
      // after a long line: read here, a line at a time.
      result<bool> ended = one_by_one(std::max<std::size_t>(lines.bytes.size(), 1));
      if (!ended.ok() || ended.value()) return ended.failure();
      continue;
    }
    result<lines_taken> taken = on_workers(*workers_->get(), lines.bytes, offset, run);
    if (!taken.ok()) return taken.failure();
    run = std::min(most_run, run * 2);
    lines_.skip(taken.value().bytes);
    line_number_ += taken.value().lines;
    if (taken.value().table_ended) return status();
    if (lines.input_ends) {
      at_end_ = true;
      return status();
    }
  }
}

status table_reader::read_rows_on_workers(relation& t) {
  result<bool> ended = read_rows_one_by_one(t, bytes_one_by_one());
  if (!ended.ok() || ended.value()) return ended.failure();
  return in_runs([&](std::uint64_t most) { return read_rows_one_by_one(t, most); },
                 [&](worker_pool& pool, std::string_view lines, std::uint64_t, std::size_t run) {
                   return append_rows_on_workers(pool, t, lines, run, stretches_);
                 });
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
  // The parts the rows will be given in again, as first_rows cuts them:
  // the room of a pass is made for the largest, not for the largest there
  // can be.
  part_tally open;
  const bool on_workers = workers_ != nullptr && workers_->has_workers();
  result<bool> ended =
      skim_one_by_one(t, open, shape, on_workers ? bytes_one_by_one() : std::uint64_t(-1));
  if (!ended.ok()) return ended.failure();
  if (!ended.value()) {
    const status rest = skim_on_workers(t, open, shape);
    if (!rest.ok()) return rest;
  }
  end_parts(t, open);
  return extent;
}

result<bool> table_reader::skim_one_by_one(table_extent& t, part_tally& open,
                                           const row_store& shape, std::uint64_t most) {
  const std::uint64_t start = lines_.next_offset();
  while (lines_.next_offset() - start < most) {
    result<std::optional<std::string_view>> next = next_line();
    if (!next.ok()) return next.failure();
    if (!next.value()) {
      at_end_ = true;
      return true;
    }
    const std::string_view line = *next.value();
    if (line.empty()) return true;
    // The lines so far are rows: this one begins where they end.
    const std::uint64_t begin = t.rows_end, after = lines_.next_offset();
    t.longest_line = std::max<std::size_t>(t.longest_line, after - begin);
    t.rows_end = after;
    part_tally line_part;
    line_part.index = part_of_line(begin, t.rows_begin, t.part_bytes);
    line_part.has_lines = true;
    // A row of the wrong width is dropped, as read drops it.
    const std::size_t held = shape.held_size(line);
    if (held != row_store::not_a_row) {
      t.longest_row = std::max(t.longest_row, held);
      if (!within_row_limit(++t.rows)) return status::no_memory();
      line_part.rows = 1;
      line_part.text = held + 1;  // and its line feed
    }
    tally_part(t, open, line_part);
  }
  return false;
}

status table_reader::skim_on_workers(table_extent& t, part_tally& open, const row_store& shape) {
  std::vector<skim_stretch> stretches;
  return in_runs(
      [&](std::uint64_t most) { return skim_one_by_one(t, open, shape, most); },
      [&](worker_pool& pool, std::string_view lines, std::uint64_t offset, std::size_t run) {
        return skim_rows_on_workers(pool, shape, lines, offset, run, t, open, stretches);
      });
}

}  // namespace natjoin
