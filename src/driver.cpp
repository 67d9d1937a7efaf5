#include "driver.h"

#include <cstddef>
#include <istream>
#include <new>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "input_file.h"
#include "output_file.h"
#include "tabla.h"
#include "tabla_text.h"

namespace {

using kind = join_result::kind;

int fail(std::ostream& console, std::string_view text) {
  console << text << '\n' << std::flush;
  return 1;
}

// The failure a reader's status stands for. REQUIRES: `status` is a failure
// that carries no line number.
kind failure_of(read_status status) {
  return status == read_status::no_memory ? kind::no_memory : kind::read_failed;
}

}  // namespace

join_result read_join_write(std::istream& in, std::ostream& out,
                            const std::function<bool()>& begin) {
  try {
    // The whole input, checked.
    tabla_reader reader(in);
    std::string title;
    if (!reader.read_line(title) && reader.error() != read_status::ok)
      return {failure_of(reader.error())};
    std::vector<tabla> tables;
    for (;;) {
      tabla t;
      const read_status status = reader.read(t);
      if (status == read_status::no_table) break;
      if (status == read_status::bad_header) return {kind::bad_header, reader.line_number()};
      if (status != read_status::ok) return {failure_of(status)};
      tables.push_back(std::move(t));
    }

    // Every join, decided: they are folded left to right, and each but the
    // last is built. The last is only planned, indexed and counted; its rows
    // are written as they are found, which saves the memory and time of
    // holding them. A join too large for memory ends the run here.
    tabla joined;
    std::optional<join_writer> last;
    if (tables.size() >= 2) {
      const tabla* left = &tables[0];
      if (tables.size() > 2) {
        joined = tables[0];
        for (std::size_t i = 1; i + 1 < tables.size(); ++i) joined.join(tables[i]);
        left = &joined;
      }
      last.emplace(*left, tables.back());
    }

    // Only now is the output changed.
    if (!begin()) return {kind::write_failed};
    out << title << "\n\n";
    for (const tabla& t : tables)
      if (!(out << t)) return {kind::write_failed};
    if (last) {
      last->write(out);
    } else if (tables.size() == 1) {
      out << tables[0];  // a single table is its own result
    }
    if (!out.flush()) return {kind::write_failed};
    return {};
  } catch (const std::bad_alloc&) {
    return {kind::no_memory};
  }
}

int report(const join_result& result, std::ostream& console) {
  switch (result.status) {
    case kind::ok:
      return 0;
    case kind::bad_header:
      console << message::bad_header << result.line << message::bad_header_end << '\n'
              << std::flush;
      return 1;
    case kind::read_failed:
      return fail(console, message::read_failed);
    case kind::no_memory:
      return fail(console, message::no_memory);
    case kind::write_failed:
      return fail(console, message::write_failed);
  }
  return 1;
}

int run_join(std::istream& in, std::ostream& out, std::ostream& console) {
  return report(read_join_write(in, out, [] { return true; }), console);
}

int run_join_files(const std::string& input, const std::string& output,
                   std::ostream& console) {
  input_file in;
  if (!in.open(input)) return fail(console, message::bad_input);
  if (in.same_file(output)) return fail(console, message::same_file);
  if (!in.wait_for_writer()) return fail(console, message::bad_input);

  abandon_output_on_signals();
  output_file out;
  if (!out.open(output)) return fail(console, message::bad_output);
  join_result result;
  {
    output_file_buf buffer(out);
    std::ostream stream(&buffer);
    result = read_join_write(in.stream(), stream, [&out] { return out.begin(); });
  }
  if (result.status == kind::ok && !out.commit()) result.status = kind::write_failed;
  if (result.status != kind::ok) out.abandon();
  return report(result, console);
}

int natjoin_main(int argc, const char* const* argv, std::ostream& console) {
  if (argc != 3) return fail(console, message::wrong_arg_count);
  return run_join_files(argv[1], argv[2], console);
}
