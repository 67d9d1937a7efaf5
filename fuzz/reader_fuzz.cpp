// Fuzz target: the table reader and writer on arbitrary bytes.
//
// Reads tables from the input, from its first line and again after a title
// line as a run does, until none is left or a header is rejected, and
// checks each one: its shape, that it is the table a reader of the model's
// own reads there (model_reader.h, which shares nothing with the program's),
// that the writer's text of it reads back as the same table, and the line
// number the reader reports for a rejected header, which must be the
// model's, as must the number of tables.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/string_io.h"
#include "model_reader.h"
#include "tabla.h"
#include "text/reader.h"

using namespace natjoin;

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reader_fuzz: check failed: %s\n", what);
  __builtin_trap();
}

// Line `n` (counted from 1) of `text`, without its line feed and without one
// carriage return before it; empty if the text has fewer lines.
std::string_view nth_line(std::string_view text, std::uint64_t n) {
  for (std::uint64_t i = 1; i < n; ++i) {
    std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return {};
    text.remove_prefix(lf + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// The table's shape: one value per column in every row, and no value holding
// a separator the reader splits on.
void check_shape(const tabla& t) {
  const int columns = t.getattr_num();
  check(columns >= 1, "a table read has a column");
  check(t.attributes().size() == static_cast<std::size_t>(columns),
        "attributes() has getattr_num() entries");
  check(t.getsor(-1).empty() && t.getsor(t.getsor_num()).empty(),
        "getsor outside the rows is empty");
  for (int r = 0; r < t.getsor_num(); ++r) {
    std::vector<std::string> row = t.getsor(r);
    check(row.size() == static_cast<std::size_t>(columns), "a row has a value per column");
    for (const std::string& v : row)
      check(v.find(',') == std::string::npos && v.find('\n') == std::string::npos,
            "a value holds no comma and no line feed");
    check(!(columns == 1 && row[0].empty()), "a one-column row is not empty");
  }
}

// The written text of `t` read back: the same name and attributes, and rows
// whose values are the originals, each but the first with the blank the writer
// put after its comma. A carriage return that ends a row's last value is taken
// as part of the line end when read back, so such tables skip the row check.
void check_round_trip(const tabla& t, const std::string& text) {
  std::size_t line_feeds = 0;
  for (char c : text) line_feeds += c == '\n';
  check(line_feeds == static_cast<std::size_t>(t.getsor_num()) + 2,
        "the text is a header, one line per row and an empty line");
  check(text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0,
        "the text ends with an empty line");

  string_source back(text);
  table_reader reader(back);
  result<std::optional<relation>> read_back = reader.read();
  check(read_back.ok() && read_back.value().has_value(), "the written text reads back");
  const tabla again(std::move(*read_back.value()));
  check(again.getname() == t.getname(), "the name reads back");
  check(again.attributes() == t.attributes(), "the attributes read back");

  const int columns = t.getattr_num();
  bool last_value_ends_in_cr = false;
  for (int r = 0; r < t.getsor_num(); ++r) {
    const std::string last = t.getsor(r)[columns - 1];
    if (!last.empty() && last.back() == '\r') last_value_ends_in_cr = true;
  }
  if (last_value_ends_in_cr) return;
  check(reader.line_number() == line_feeds, "reading back takes every line");
  check(again.getsor_num() == t.getsor_num(), "the rows read back");
  for (int r = 0; r < t.getsor_num(); ++r) {
    std::vector<std::string> want = t.getsor(r);
    for (std::size_t j = 1; j < want.size(); ++j) want[j].insert(0, 1, ' ');
    check(again.getsor(r) == want, "a row reads back with the blanks after its commas");
  }

  // operator>> reads the same table.
  std::istringstream back2(text);
  tabla third;
  back2 >> third;
  check(!back2.fail(), "operator>> reads the written text");
  check(third.attributes() == again.attributes() && third.getsor_num() == again.getsor_num(),
        "operator>> reads what the reader reads");
}

// The table read is the model's: the same name, attributes and rows.
void check_as_modelled(const tabla& t, const model::table& m) {
  check(t.getname() == m.name, "the name is the model's");
  check(t.attributes() == m.attrs, "the attributes are the model's");
  check(t.getsor_num() >= 0 && static_cast<std::size_t>(t.getsor_num()) == m.rows.size(),
        "the rows are as many as the model's");
  for (int r = 0; r < t.getsor_num(); ++r)
    check(t.getsor(r) == m.rows[r], "a row is the model's");
}

// Reads `input` as tables from its first line on, or after a title line
// (`titled`), as a run reads it, and checks each table and how the reading
// ends against the model's reading.
void check_reading(const std::string& input, bool titled) {
  const model::document modelled = model::read(input, titled);
  string_source in(input);
  table_reader reader(in);
  if (titled) {
    std::string title;
    check(reader.read_title(title).ok(), "a string's title is read");
    check(title == modelled.title, "the title is the model's");
  }
  std::uint64_t lines_before = reader.line_number();
  std::size_t tables = 0;
  for (;;) {
    result<std::optional<relation>> read = reader.read();
    check(reader.line_number() >= lines_before, "the line count never goes back");
    lines_before = reader.line_number();
    const status failure = read.failure();
    if (!read.ok() || !read.value()) {
      check(read.ok() || failure.what() == status::kind::bad_header,
            "a string is read to its end or to a rejected header");
      if (failure.what() == status::kind::bad_header) {
        check(failure.line() == reader.line_number() && !nth_line(input, failure.line()).empty(),
              "a rejected header's line number names a non-empty line");
        check(failure.line() == modelled.bad_header_line, "the header rejected is the model's");
      } else {
        check(modelled.bad_header_line == 0, "a header the model rejects is rejected");
      }
      check(tables == modelled.tables.size(), "the tables are as many as the model's");
      return;
    }
    const tabla t(std::move(*read.value()));
    check(tables < modelled.tables.size(), "no table past the model's");
    check_as_modelled(t, modelled.tables[tables++]);
    check_shape(t);
    std::ostringstream out;
    out << t;
    check(out.good(), "writing to a string stream succeeds");
    check_round_trip(t, out.str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_reading(input, false);
  check_reading(input, true);
  return 0;
}
