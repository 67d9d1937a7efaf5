// Fuzz target: a whole run (run_join, as the program runs it) on arbitrary bytes as the input file.
//
// The run must end with status 0 and nothing on the console, or with status 1
// and exactly one known message line. Its output and outcome must also be
// what a plain model predicts: the title, every table as a reader of the
// model's own reads it (model_reader.h, which shares nothing with the
// program's), and a nested-loop natural join of them all; nothing at all if
// it fails.
// The same bytes as a file whose first table is read again for each pass
// must give the same run as when it is held.
//
// Inputs whose join the model would need more than a small budget of time or
// memory for are skipped: a huge join is a legitimate run, not a fault, and
// the end-to-end hostile-input tests cover it. A Cartesian product with more
// rows than a table can hold must end in the memory message. Where the
// corpus is replayed as a test (NATJOIN_FUZZ_REPLAY set), an input over the
// budget fails instead: it would be counted as replayed, checking nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/string_io.h"
#include "model_reader.h"
#include "program/program.h"

using namespace natjoin;

namespace {

// The budget of the model, per join step and for the whole output.
constexpr std::uint64_t max_row_pairs = std::uint64_t(1) << 24;
constexpr std::uint64_t max_cells = std::uint64_t(1) << 20;
constexpr std::size_t max_output = std::size_t(32) << 20;

constexpr std::string_view no_memory = "Nincs eleg memoria!";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "run_fuzz: check failed: %s\n", what);
  __builtin_trap();
}

using table_model = model::table;

// The normalised text of a table.
std::string text_of(const table_model& t) {
  std::string s = t.name + "(";
  for (std::size_t j = 0; j < t.attrs.size(); ++j) {
    if (j > 0) s += ", ";
    s += t.attrs[j].first;
    s += t.attrs[j].second == 0 ? " int" : " char(" + std::to_string(t.attrs[j].second) + ")";
  }
  s += ")\n";
  for (const auto& row : t.rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j > 0) s += ", ";
      s += row[j];
    }
    s += '\n';
  }
  s += '\n';
  return s;
}

enum class join_outcome { ok, too_many_rows, over_budget };

// The natural join of `l` and `r` by nested loops, into `out`.
join_outcome naive_join(const table_model& l, const table_model& r, table_model& out) {
  out = {"result", l.attrs, {}};
  std::vector<std::pair<std::size_t, std::size_t>> same;  // (left column, right column)
  std::vector<std::size_t> extra;                         // right columns l lacks
  for (std::size_t i = 0; i < r.attrs.size(); ++i) {
    auto it = std::find(l.attrs.begin(), l.attrs.end(), r.attrs[i]);
    if (it != l.attrs.end()) {
      same.emplace_back(it - l.attrs.begin(), i);
    } else {
      extra.push_back(i);
      out.attrs.push_back(r.attrs[i]);
    }
  }
  const std::uint64_t pairs = std::uint64_t(l.rows.size()) * r.rows.size();
  if (same.empty() && pairs > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
    return join_outcome::too_many_rows;
  if (pairs > max_row_pairs) return join_outcome::over_budget;

  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t k = 0; k < l.rows.size(); ++k)
    for (std::size_t m = 0; m < r.rows.size(); ++m)
      if (std::all_of(same.begin(), same.end(), [&](const auto& c) {
            return l.rows[k][c.first] == r.rows[m][c.second];
          }))
        matches.emplace_back(k, m);
  if (matches.size() * out.attrs.size() > max_cells) return join_outcome::over_budget;

  for (const auto& [k, m] : matches) {
    std::vector<std::string> row = l.rows[k];
    for (std::size_t i : extra) row.push_back(r.rows[m][i]);
    out.rows.push_back(std::move(row));
  }
  return join_outcome::ok;
}

struct outcome {
  int status = 0;
  std::string output;
  std::string console;
};

// What a run on `input` must do; false if the model is over its budget. The
// whole input is read and every join decided before anything is written, so
// a failure leaves the output empty, and a rejected header is found before a
// join too large.
bool predict(const std::string& input, outcome& want) {
  // The whole input is read and checked before any join, as the program
  // does: a bad header is reported even after a join too large to hold.
  const model::document read = model::read(input, true);
  if (read.bad_header_line != 0) {
    want.status = 1;
    want.console = "Hibas tablafejlec a(z) " + std::to_string(read.bad_header_line) + ". sorban!\n";
    return true;  // a failed run writes nothing
  }
  want.output = read.title + "\n\n";
  const std::vector<table_model>& tables = read.tables;
  for (const table_model& t : tables) {
    want.output += text_of(t);
    if (want.output.size() > max_output) return false;
  }
  if (tables.empty()) return true;
  table_model joined = tables[0];
  for (std::size_t i = 1; i < tables.size(); ++i) {
    table_model result;
    switch (naive_join(joined, tables[i], result)) {
      case join_outcome::over_budget:
        return false;
      case join_outcome::too_many_rows:
        want.status = 1;
        want.console = std::string(no_memory) + "\n";
        want.output.clear();  // a failed run writes nothing
        return true;
      case join_outcome::ok:
        joined = std::move(result);
        break;
    }
  }
  want.output += text_of(joined);
  return want.output.size() <= max_output;
}

// One line that is one of the program's messages.
bool is_known_message_line(std::string_view line) {
  static constexpr std::string_view fixed[] = {
      "Nem megfelelo argumentumszam!\n", "Hibas filenev!\n",
      "Hibas kimeneti filenev!\n",       "A bemeneti es a kimeneti file azonos!\n",
      "Hiba a kimeneti file irasakor!\n", "Nincs eleg memoria!\n",
      "Hiba a bemeneti file olvasasakor!\n"};
  if (std::find(std::begin(fixed), std::end(fixed), line) != std::end(fixed)) return true;
  constexpr std::string_view head = "Hibas tablafejlec a(z) ", tail = ". sorban!\n";
  if (line.size() <= head.size() + tail.size() || !line.starts_with(head) ||
      !line.ends_with(tail))
    return false;
  std::string_view number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number[0] != '0' && std::all_of(number.begin(), number.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  outcome want;
  if (!predict(input, want)) {
    // Too big to check here: not kept by the fuzzer, and not to be in the
    // corpus, whose replay would count it as checked.
    check(std::getenv("NATJOIN_FUZZ_REPLAY") == nullptr,
          "an input of the corpus is within the model's budget");
    return -1;
  }

  outcome got;
  string_source in(input);
  string_sink out;
  std::ostringstream console;
  got.status = run_join_reported(in, out, console);
  got.output = out.text();
  got.console = console.str();

  check(got.status == 0 || got.status == 1, "the status is 0 or 1");
  check(got.console.empty() || is_known_message_line(got.console),
        "the console holds nothing or one known message line");
  check((got.status == 0) == got.console.empty(), "a message comes with status 1");
  if (got.status != want.status || got.console != want.console) {
    std::fprintf(stderr, "run_fuzz: status %d, console '%s'; the model says %d, '%s'\n",
                 got.status, got.console.c_str(), want.status, want.console.c_str());
    __builtin_trap();
  }
  // The same input as a file that can be read again, its first table read
  // again for each pass in stretches of a few bytes: the same run.
  string_file file(input, 1 + size % 13);
  string_sink file_out;
  std::ostringstream file_console;
  const int file_status = run_join_reported(file, file_out, file_console);
  if (file_status != got.status || file_console.str() != got.console ||
      file_out.text() != got.output) {
    std::fprintf(stderr, "run_fuzz: the first table read again gives another run than held\n");
    __builtin_trap();
  }
  if (got.output != want.output) {
    std::size_t at = 0;
    while (at < got.output.size() && at < want.output.size() && got.output[at] == want.output[at])
      ++at;
    std::fprintf(stderr, "run_fuzz: output differs from the model's at byte %zu of %zu (model: %zu)\n",
                 at, got.output.size(), want.output.size());
    __builtin_trap();
  }
  return 0;
}
