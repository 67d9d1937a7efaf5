#include "driver.h"

#include <cstddef>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

#include "io/input_file.h"
#include "join/join_chain.h"
#include "io/output_file.h"
#include "tabla.h"
#include "text/reader.h"
#include "text/writer.h"

namespace {

using kind = join_result::kind;

int fail(std::ostream& console, std::string_view text) {
  console << text << '\n' << std::flush;
  return 1;
}

}  // namespace

join_result read_join_write(std::istream& in, std::ostream& out,
                            const std::function<bool()>& begin) {
  try {
    // The whole input, read and checked.
    table_reader reader(in);
    std::string title;
    read_status status = reader.read_title(title);
    std::vector<tabla> tables;
    while (status == read_status::ok && !reader.at_end()) {
      tabla t;
      status = reader.read(t);
      if (status == read_status::ok) tables.push_back(std::move(t));
    }
    switch (status) {
      case read_status::ok:
      case read_status::no_table:
        break;
      case read_status::bad_header:
        return {kind::bad_header, reader.line_number()};
      case read_status::read_error:
        return {kind::read_failed};
      case read_status::no_memory:
        return {kind::no_memory};
    }

    // Every join, planned and checked: the tables are joined left to right,
    // and a join too large for memory ends the run here. A single table is
    // its own result.
    std::unique_ptr<join_chain> chain;
    if (tables.size() >= 2) {
      std::vector<const tabla*> parts;
      for (const tabla& t : tables) parts.push_back(&t);
      chain = std::make_unique<join_chain>(std::move(parts));
      if (!chain->fits(join_chain::last_join::written)) return {kind::no_memory};
    }

    // Only now is the output changed.
    if (!begin()) return {kind::write_failed};
    block_writer writer(out);
    bool ok = writer.append(title) && writer.append("\n\n");
    for (const tabla& t : tables) ok = ok && write_table(writer, t);
    if (tables.size() == 1) ok = ok && write_table(writer, tables[0]);
    if (chain) ok = ok && chain->write_table(writer);
    if (!(ok && writer.flush())) return {kind::write_failed};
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
