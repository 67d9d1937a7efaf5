#ifndef NATJOIN_DRIVER_H
#define NATJOIN_DRIVER_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

// The messages the program writes to its console, one line each.
namespace message {
inline constexpr std::string_view wrong_arg_count = "Nem megfelelo argumentumszam!";
inline constexpr std::string_view bad_input = "Hibas filenev!";
inline constexpr std::string_view bad_output = "Hibas kimeneti filenev!";
inline constexpr std::string_view same_file = "A bemeneti es a kimeneti file azonos!";
inline constexpr std::string_view read_failed = "Hiba a bemeneti file olvasasakor!";
inline constexpr std::string_view write_failed = "Hiba a kimeneti file irasakor!";
inline constexpr std::string_view no_memory = "Nincs eleg memoria!";
// Followed by the line number and bad_header_end.
inline constexpr std::string_view bad_header = "Hibas tablafejlec a(z) ";
inline constexpr std::string_view bad_header_end = ". sorban!";
}  // namespace message

// How the reading, joining and writing of a run ended.
struct join_result {
  enum class kind { ok, bad_header, read_failed, no_memory, write_failed };
  kind status = kind::ok;
  std::uint64_t line = 0;  // for bad_header: the header's line number
};

// The middle of a run. Reads the title and every table of `in` into memory
// and decides every join of them, with its row limit and memory check; only
// once all of that has succeeded does it call `begin` and, if that returns
// true, write to `out` the title, every table, and the left-to-right natural
// join of them all. Nothing is written to `out` before begin() is called;
// begin() failing counts as a failed write. Never throws.
join_result read_join_write(std::istream& in, std::ostream& out,
                            const std::function<bool()>& begin);

// Writes the message for `result`, if it is a failure, to `console`, as one
// line. Returns the exit status: 0 for success, 1 for a failure.
int report(const join_result& result, std::ostream& console);

// read_join_write from `in` to `out`, beginning at once, with its message on
// `console`. Returns the exit status.
int run_join(std::istream& in, std::ostream& out, std::ostream& console);

// A whole run from the file `input` to the file `output`. The input is
// opened and checked, and found not to be the output, before the output is
// opened; the output is opened without being changed, and emptied only once
// the whole input and every join have been checked. A failed run leaves an
// output that existed as it was, or empty if writing it had begun, and
// removes one that it created (see output_file). Returns the exit status.
int run_join_files(const std::string& input, const std::string& output,
                   std::ostream& console);

// The whole command line: `argv` must hold the program name, the input path and
// the output path. Returns the exit status.
int natjoin_main(int argc, const char* const* argv, std::ostream& console);

#endif  // NATJOIN_DRIVER_H
