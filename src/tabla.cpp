#include "tabla.h"

#include <cassert>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>

#include "base/limits.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "join/join_chain.h"
#include "text/format.h"
#include "text/reader.h"
#include "text/writer.h"

namespace natjoin {

namespace {

// The bytes of a stream, a line at a time at most, so that reading a table
// never takes a byte past its last line. Read from the stream's buffer, so
// that a buffer that throws std::bad_alloc is not taken for a failed read.
class istream_source : public byte_source {
 public:
  explicit istream_source(std::istream& in) : in_(in) {}

  status read(char* to, std::size_t n, std::size_t& got) override {
    got = 0;
    if (in_.bad()) return status::read_failed();
    std::streambuf* buf = in_.rdbuf();
    if (!in_.good() || buf == nullptr) return status();
    try {
      while (got < n) {
        const std::streambuf::int_type c = buf->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
          in_.setstate(std::ios::eofbit);
          break;
        }
        to[got++] = std::streambuf::traits_type::to_char_type(c);
        if (to[got - 1] == '\n') break;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      got = 0;
      return status::read_failed();
    }
    return status();
  }

 private:
  std::istream& in_;
};

// Appends to a stream; a stream that has failed fails the write.
class ostream_sink : public byte_sink {
 public:
  explicit ostream_sink(std::ostream& out) : out_(out) {}

  status append(const char* data, std::size_t n) override {
    return out_.write(data, static_cast<std::streamsize>(n)) ? status() : status::write_failed();
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::vector<std::pair<std::string, int>> tabla::attributes() const {
  std::vector<std::pair<std::string, int>> result;
  result.reserve(rel_.attrs().size());
  for (const attr_head& a : rel_.attrs()) result.emplace_back(a.name, a.width);
  return result;
}

void tabla::addattr(std::string name, int width) {
  assert(rel_.row_count() == 0);
  rel_.add_attr(attr_head{std::move(name), width});
}

int tabla::isattr(std::string name, int width) const {
  const std::vector<attr_head>& attrs = rel_.attrs();
  for (std::size_t j = 0; j < attrs.size(); ++j)
    if (attrs[j].width == width && attrs[j].name == name) return static_cast<int>(j);
  return -1;
}

void tabla::addsor(std::vector<std::string> sor) {
  if (sor.size() != rel_.attrs().size()) return;
  if (!within_row_limit(rel_.row_count() + 1)) throw std::bad_alloc();
  rel_.append_values(sor);
}

std::vector<std::string> tabla::getsor(int index) const {
  std::vector<std::string> sor;
  if (index < 0 || static_cast<std::size_t>(index) >= rel_.row_count()) return sor;
  sor.reserve(rel_.attrs().size());
  for (std::size_t c = 0; c < rel_.attrs().size(); ++c)
    sor.emplace_back(rel_.rows().value(index, c));
  return sor;
}

tabla& tabla::join(const tabla& other) {
  join_chain chain({&rel_, &other.rel_});
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  // The signature leaves no other way to say that the join does not fit.
  if (!checked.ok()) throw std::bad_alloc();
  rel_ = checked.value()->build();
  return *this;
}

std::istream& operator>>(std::istream& in, tabla& t) {
  istream_source source(in);
  table_reader reader(source);
  relation r;
  bool found = false;
  status read;
  try {
    result<std::optional<relation>> table = reader.read();
    read = table.failure();
    if (table.ok() && table.value()) {
      r = std::move(*table.value());
      found = true;
    }
  } catch (const std::bad_alloc&) {
    read = status::no_memory();
  }
  t = tabla(std::move(r));
  if (read.what() == status::kind::read_failed) {
    in.setstate(std::ios::badbit);
  } else if (!read.ok() || !found) {
    in.setstate(std::ios::failbit);
  } else if (reader.at_end()) {
    // A table that ran to the end of the input leaves the stream at its
    // end, not failed: it was read whole.
    in.clear(std::ios::eofbit);
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const tabla& t) {
  ostream_sink sink(out);
  block_writer writer(sink);
  const status written = write_relation(writer, t.rel());
  if (written.ok() && writer.flush().ok()) out.flush();
  return out;
}

}  // namespace natjoin
