#include "program/program.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <string_view>

#include "base/big_block.h"
#include "io/input_file.h"
#include "io/memory_limit.h"
#include "io/output_file.h"
#include "io/progress.h"
#include "pipeline/pipeline.h"
#include "program/messages.h"

namespace natjoin {

namespace {

// Runs `run`, which gives back a status, and reports it; an allocation that
// fails in it, wherever it is, is reported as no_memory. The one place
// where std::bad_alloc is caught: whatever the run opened undoes itself as
// the exception leaves it.
template <typename Run>
int reporting_no_memory(std::ostream& console, Run run) {
  status result;
  try {
    result = run();
  } catch (const std::bad_alloc&) {
    result = status::no_memory();
  }
  // Done before report writes, on success and failure alike, so that the message does not share
  // the terminal with a leftover progress line.
  run_progress().clear();
  return report(result, console);
}

}  // namespace

namespace {

// Holds the memory the run's blocks may take below the limit past which
// the system would end the process (see io/memory_limit.h), a little
// being left for the rest of the process; the ceiling before it is put
// back when the run ends.
class run_memory_ceiling {
 public:
  explicit run_memory_ceiling(file_system& files) : before_(block_ceiling()) {
    const std::uint64_t limit = memory_limit(files);
    const std::uint64_t rest = std::min<std::uint64_t>(limit / 8, std::uint64_t(256) << 20);
    set_block_ceiling(static_cast<std::size_t>(
        std::min<std::uint64_t>(limit - rest, std::numeric_limits<std::size_t>::max())));
  }
  ~run_memory_ceiling() { set_block_ceiling(before_); }
  run_memory_ceiling(const run_memory_ceiling&) = delete;
  run_memory_ceiling& operator=(const run_memory_ceiling&) = delete;

 private:
  std::size_t before_;
};

}  // namespace

status join_files(const std::string& input, const std::string& output, file_system& files,
                  std::size_t threads) {
  const run_memory_ceiling ceiling(files);
  input_file in(files);
  status result = in.open(input);
  if (!result.ok()) return result;
  if (in.same_file(output)) return status::same_file();
  result = in.wait_for_writer();
  if (!result.ok()) return result;

  abandon_output_on_signals();
  output_file out(files);
  result = out.open(output);
  if (!result.ok()) return result;
  return run_join(in, out, threads);
}

int report(const status& result, std::ostream& console) {
  std::string_view text;
  switch (result.what()) {
    case status::kind::none:
      return 0;
    case status::kind::wrong_arg_count:
      text = message::wrong_arg_count;
      break;
    case status::kind::bad_input:
      text = message::bad_input;
      break;
    case status::kind::same_file:
      text = message::same_file;
      break;
    case status::kind::bad_output:
      text = message::bad_output;
      break;
    case status::kind::bad_header:
      console << message::bad_header << result.line() << message::bad_header_end << '\n'
              << std::flush;
      return 1;
    case status::kind::read_failed:
      text = message::read_failed;
      break;
    case status::kind::no_memory:
      text = message::no_memory;
      break;
    case status::kind::write_failed:
      text = message::write_failed;
      break;
  }
  console << text << '\n' << std::flush;
  return 1;
}

int run_join_reported(byte_source& in, output_sink& out, std::ostream& console) {
  return reporting_no_memory(console, [&] { return run_join(in, out); });
}

int program_main(int argc, const char* const* argv, std::ostream& console, file_system& files,
                 std::size_t threads) {
  run_progress().enable(STDERR_FILENO);
  return reporting_no_memory(console, [&] {
    return argc != 3 ? status::wrong_arg_count() : join_files(argv[1], argv[2], files, threads);
  });
}

}  // namespace natjoin
