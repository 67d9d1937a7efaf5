#include "text/reader.h"

#include <cstring>
#include <vector>

#include "base/copy_bytes.h"
#include "base/limits.h"
#include "text/format.h"

namespace {

constexpr std::size_t block_size = 1 << 20;

}  // namespace

bool line_source::refill() {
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
        line = std::string_view(begin, feed - begin);
      } else {
        carry_.append(begin, feed - begin);
        carry_.reserve(carry_.size() + text_slack);
        line = carry_;
        carry_returned_ = true;
      }
      break;
    }
    carry_.append(begin, end_ - pos_);
    pos_ = end_;
    if (!refill()) {
      if (!failure_.ok() || carry_.empty()) return false;
      carry_.reserve(carry_.size() + text_slack);
      line = carry_;  // the last line, without a line feed
      carry_returned_ = true;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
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

status table_reader::read(relation& t, bool& found) {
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

  status result;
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
