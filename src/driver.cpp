#include "driver.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include <new>
#include <vector>

#include "join_chain.h"
#include "tabla.h"
#include "table_reader.h"
#include "table_writer.h"

namespace {

int fail(std::ostream& console, std::string_view text) {
  console << text << '\n' << std::flush;
  return 1;
}

// Streams are given large buffers: the default of a few KiB costs a system
// call per few KiB on inputs of hundreds of MiB.
constexpr std::size_t file_buffer_size = 1 << 20;

}  // namespace

int run_join(std::istream& in, std::ostream& out, std::ostream& console) {
  // Everything that can fail is found before the first byte is written: the
  // input is read whole and every join is checked; only then is the output
  // written, from what is held.
  table_reader reader(in);
  std::string title;
  std::vector<tabla> tables;
  read_status status = reader.read_title(title);
  while (status == read_status::ok) {
    tables.emplace_back();
    status = reader.read(tables.back());
    if (status != read_status::ok) tables.pop_back();
    if (reader.at_end()) break;
  }
  switch (status) {
    case read_status::ok:
    case read_status::no_table:
      break;
    case read_status::bad_header:
      console << message::bad_header << reader.line_number() << message::bad_header_end
              << '\n' << std::flush;
      return 1;
    case read_status::read_error:
      return fail(console, message::read_failed);
    case read_status::no_memory:
      return fail(console, message::no_memory);
  }

  // The tables are joined left to right; a single table is its own result.
  std::unique_ptr<join_chain> chain;
  if (tables.size() >= 2) {
    std::vector<const tabla*> parts;
    for (const tabla& t : tables) parts.push_back(&t);
    try {
      chain = std::make_unique<join_chain>(std::move(parts));
      if (!chain->fits(join_chain::last_join::written)) return fail(console, message::no_memory);
    } catch (const std::bad_alloc&) {
      return fail(console, message::no_memory);
    }
  }

  block_writer writer(out);
  bool ok = writer.append(title) && writer.append("\n\n");
  for (const tabla& t : tables) ok = ok && write_table(writer, t);
  if (tables.size() == 1) ok = ok && write_table(writer, tables[0]);
  if (chain) {
    std::string header;
    append_header(header, "result", chain->attrs());
    ok = ok && writer.append(header) && chain->write_rows(writer) && writer.append("\n");
  }
  if (!(ok && writer.flush())) return fail(console, message::write_failed);
  return 0;
}

int run_join_files(const std::string& input, const std::string& output,
                   std::ostream& console) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(input, ec)) return fail(console, message::bad_input);

  auto in_buffer = std::make_unique<char[]>(file_buffer_size);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(in_buffer.get(), file_buffer_size);
  in.open(input);
  if (!in.is_open()) return fail(console, message::bad_input);
  in.peek();  // a file that opens but cannot be read fails here
  if (in.bad()) return fail(console, message::bad_input);
  in.clear();

  if (fs::equivalent(input, output, ec)) return fail(console, message::same_file);

  auto out_buffer = std::make_unique<char[]>(file_buffer_size);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(out_buffer.get(), file_buffer_size);
  out.open(output);
  if (!out.is_open()) return fail(console, message::bad_output);

  int status = run_join(in, out, console);
  out.close();
  if (status == 0 && out.fail()) return fail(console, message::write_failed);
  return status;
}

int natjoin_main(int argc, const char* const* argv, std::ostream& console) {
  if (argc != 3) return fail(console, message::wrong_arg_count);
  return run_join_files(argv[1], argv[2], console);
}
