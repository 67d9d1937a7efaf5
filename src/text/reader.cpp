#include "text/reader.h"

#include <cstring>
#include <istream>
#include <new>
#include <vector>

#include "text/format.h"
#include "base/limits.h"

namespace {

constexpr std::size_t block_size = 1 << 20;
constexpr std::size_t slack = 16;  // readable bytes after every line

}  // namespace

line_source::line_source(std::istream& in, bool exact) : in_(in), exact_(exact) {}

template <typename Read>
bool line_source::read_through(Read read) {
  // A stream takes any exception from its buffer for a failed read, but a
  // buffer that could not get memory is no failure of the input: with badbit
  // in the exception mask, the stream lets the exception itself through.
  const std::ios::iostate mask = in_.exceptions();
  try {
    in_.exceptions(std::ios::badbit);  // throws at once on a stream already bad
    read();
  } catch (const std::bad_alloc&) {
    in_.exceptions(mask);
    throw;
  } catch (...) {
    in_.exceptions(mask);
    return false;
  }
  in_.exceptions(mask);
  return !in_.bad();
}

bool line_source::refill() {
  pos_ = end_ = 0;
  if (buf_.empty()) buf_.resize(block_size + slack);
  // A read that fails part-way gives nothing: the run ends anyway.
  if (!read_through([&] { in_.read(buf_.data(), static_cast<std::streamsize>(block_size)); })) {
    failed_ = true;
    return false;
  }
  end_ = static_cast<std::size_t>(in_.gcount());
  return end_ > 0;
}

bool line_source::next(std::string_view& line) {
  if (failed_) return false;
  if (exact_) {
    bool got = false;
    if (!read_through([&] { got = static_cast<bool>(std::getline(in_, carry_)); })) {
      failed_ = true;
      return false;
    }
    if (!got) return false;
    carry_.reserve(carry_.size() + slack);
    line = carry_;
  } else {
    if (carry_returned_) {
      carry_.clear();
      carry_returned_ = false;
    }
    for (;;) {
      const char* begin = buf_.data() + pos_;
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
      if (feed != nullptr) {
        pos_ = feed - buf_.data() + 1;
        if (carry_.empty()) {
          line = std::string_view(begin, feed - begin);
        } else {
          carry_.append(begin, feed - begin);
          carry_.reserve(carry_.size() + slack);
          line = carry_;
          carry_returned_ = true;
        }
        break;
      }
      carry_.append(begin, end_ - pos_);
      pos_ = end_;
      if (!refill()) {
        if (failed_ || carry_.empty()) return false;
        carry_.reserve(carry_.size() + slack);
        line = carry_;  // the last line, without a line feed
        carry_returned_ = true;
        break;
      }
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

read_status table_reader::read_title(std::string& title) {
  title.clear();
  try {
    std::string_view line;
    if (next_line(line)) title.assign(line);
  } catch (const std::bad_alloc&) {
    return read_status::no_memory;
  }
  return lines_.failed() ? read_status::read_error : read_status::ok;
}

read_status table_reader::read(tabla& t) {
  t.clear();
  t.name.clear();
  at_end_ = false;
  read_status status = read_status::ok;
  try {
    std::string_view line;
    do {
      if (!next_line(line)) {
        at_end_ = true;
        return lines_.failed() ? read_status::read_error : read_status::no_table;
      }
    } while (line.empty());

    std::vector<attr_head> attrs;
    if (!parse_header(line, t.name, attrs)) {
      t.name.clear();
      return read_status::bad_header;
    }
    for (attr_head& a : attrs) t.addattr(std::move(a.name), a.width);

    for (;;) {
      if (!next_line(line)) {
        at_end_ = true;
        if (lines_.failed()) status = read_status::read_error;
        break;
      }
      if (line.empty()) break;
      if (!t.rows_.append_line(line)) continue;  // a row that does not fit is dropped
      if (!within_row_limit(std::uint64_t(t.sor_num) + 1)) {
        status = read_status::no_memory;
        break;
      }
      ++t.sor_num;
    }
  } catch (const std::bad_alloc&) {
    status = read_status::no_memory;
  }
  if (status != read_status::ok) {
    t.clear();
    t.name.clear();
  }
  return status;
}

std::istream& operator>>(std::istream& in, tabla& t) {
  table_reader reader(in, true);
  switch (reader.read(t)) {
    case read_status::ok:
      // A table that ran to the end of the input leaves the stream at its
      // end, not failed: it was read whole.
      if (reader.at_end()) in.clear(std::ios::eofbit);
      break;
    case read_status::read_error:
      in.setstate(std::ios::badbit);
      break;
    default:
      in.setstate(std::ios::failbit);
      break;
  }
  return in;
}
