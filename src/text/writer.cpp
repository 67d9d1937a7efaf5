#include "text/writer.h"

#include <cstring>
#include <ostream>

block_writer::block_writer(std::ostream& out) : out_(out) {
  // Room for a block and as much again: a block is handed over once it is
  // full, never sooner, so the stream can take it without copying it.
  buf_.resize(2 * block);
}

char* block_writer::reserve(std::size_t n) {
  if (buf_.size() - used_ < n) {
    write_block();
    if (buf_.size() < n) buf_.resize(n);
  }
  return buf_.data() + used_;
}

bool block_writer::commit(char* end) {
  used_ = end - buf_.data();
  if (used_ >= block) return write_block();
  return ok_;
}

bool block_writer::append(std::string_view text) {
  if (text.empty()) return ok_;
  if (text.size() >= block) {
    // A large piece, such as a table's rows, goes to the stream as it is.
    return write_block() && (ok_ = static_cast<bool>(out_.write(text.data(), text.size())));
  }
  char* p = reserve(text.size());
  std::memcpy(p, text.data(), text.size());
  return commit(p + text.size());
}

bool block_writer::write_block() {
  if (used_ > 0 && ok_) ok_ = static_cast<bool>(out_.write(buf_.data(), used_));
  used_ = 0;
  return ok_;
}

bool block_writer::flush() {
  return write_block() && (ok_ = static_cast<bool>(out_.flush()));
}

void append_header(std::string& out, std::string_view name, const std::vector<attr_head>& attrs) {
  out += name;
  out += '(';
  for (std::size_t j = 0; j < attrs.size(); ++j) {
    if (j > 0) out += ", ";
    out += attrs[j].name;
    if (attrs[j].width == 0) {
      out += " int";
    } else {
      out += " char(";
      out += std::to_string(attrs[j].width);
      out += ')';
    }
  }
  out += ")\n";
}

bool write_table(block_writer& out, const tabla& t) {
  std::string header;
  append_header(header, t.getname(), t.attrs());
  return out.append(header) && out.append(t.rows().text()) && out.append("\n");
}

std::ostream& operator<<(std::ostream& out, const tabla& t) {
  block_writer writer(out);
  write_table(writer, t);
  writer.flush();
  return out;
}
