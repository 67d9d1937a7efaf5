// program: the program's face: a run between two named files, the one place where a status becomes a message and an exit status, and the command line. Catches std::bad_alloc (program_main, run_join_reported); one thread at a time.
#ifndef NATJOIN_PROGRAM_PROGRAM_H
#define NATJOIN_PROGRAM_PROGRAM_H

#include <iosfwd>
#include <cstddef>
#include <string>

#include "base/status.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/file_system.h"

namespace natjoin {

// A whole run from the file `input` to the file `output`, through `files`.
// The input is opened and checked, and found not to be the output, before
// the output is opened; the output is opened without being changed, and
// written only once load_run has succeeded (see run_join): a regular or
// missing output aside, put in place once whole. A failed run leaves an
// output that existed as it was, and none where there was none (see
// output_file). Gives back bad_input, same_file or bad_output where the
// files cannot be opened as they must, or run_join's failure. The join is
// written on up to `threads` threads. Throws std::bad_alloc, the output
// undone.
status join_files(const std::string& input, const std::string& output, file_system& files,
                  std::size_t threads = 1);

// Writes the message for `result`, if it is a failure, to `console`, as one
// line: the one place where a failure becomes words. Returns the exit
// status: 0 for success, 1 for a failure.
int report(const status& result, std::ostream& console);

// run_join, reported on `console`, a lack of memory as no_memory. Returns
// the exit status.
int run_join_reported(byte_source& in, output_sink& out, std::ostream& console);

// The whole command line: `argv` must hold the program name, the input path
// and the output path; the files are reached through `files`. Returns the
// exit status, the failure reported on `console`, a lack of memory as
// no_memory. The join is written on up to `threads` threads: the
// processors the program may use (see base/machine.h), or fewer as
// tests choose; the output is the same.
int program_main(int argc, const char* const* argv, std::ostream& console,
                 file_system& files = file_system::system(), std::size_t threads = 1);

}  // namespace natjoin

#endif  // NATJOIN_PROGRAM_PROGRAM_H
