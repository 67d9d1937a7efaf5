#ifndef NATJOIN_DRIVER_H
#define NATJOIN_DRIVER_H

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

// Copies the title line of `in` to `out`, then every table of `in` in text
// form, then the left-to-right natural join of all of them. Returns the exit
// status: 0, or 1 after writing one message line to `console`.
int run_join(std::istream& in, std::ostream& out, std::ostream& console);

// run_join from the file `input` to the file `output`. The output is opened
// only after the input has been opened and is known not to be the same file,
// so a failed run never empties a file it could not have rewritten.
int run_join_files(const std::string& input, const std::string& output,
                   std::ostream& console);

// The whole command line: `argv` must hold the program name, the input path and
// the output path. Returns the exit status.
int natjoin_main(int argc, const char* const* argv, std::ostream& console);

#endif  // NATJOIN_DRIVER_H
