#include "driver.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "tabla.h"
#include "tabla_text.h"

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
  tabla_reader reader(in);
  std::string title;
  reader.read_line(title);
  out << title << "\n\n";

  // The tables are folded left to right: each is written as read and joined
  // into the accumulator. The last join is not built: its rows are written
  // as they are found, which saves the memory and time of holding them.
  tabla accumulator;
  read_status status = reader.read(accumulator);
  if (status == read_status::ok) {
    if (!(out << accumulator)) return fail(console, message::write_failed);
    if (!reader.more_tables()) {
      // A single table is its own result.
      if (!(out << accumulator)) return fail(console, message::write_failed);
    } else {
      tabla current;
      while ((status = reader.read(current)) == read_status::ok) {
        if (!(out << current)) return fail(console, message::write_failed);
        if (reader.more_tables()) {
          accumulator.join(current);
        } else {
          if (!write_join(out, accumulator, current))
            return fail(console, message::write_failed);
          break;
        }
      }
    }
  }
  if (status == read_status::bad_header) {
    console << message::bad_header << reader.line_number() << message::bad_header_end
            << '\n' << std::flush;
    return 1;
  }
  if (!out.flush()) return fail(console, message::write_failed);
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
