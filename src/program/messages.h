// program/messages: the lines the program writes to its console, one for each way a run fails. Plain constants; safe from any thread.
#ifndef NATJOIN_PROGRAM_MESSAGES_H
#define NATJOIN_PROGRAM_MESSAGES_H

#include <string_view>

namespace natjoin {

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

}  // namespace natjoin

#endif  // NATJOIN_PROGRAM_MESSAGES_H
