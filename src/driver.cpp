#include "driver.h"

#include <new>
#include <ostream>
#include <utility>

#include "io/input_file.h"
#include "io/output_file.h"
#include "text/format.h"
#include "text/reader.h"
#include "text/writer.h"

namespace {

int fail(std::ostream& console, std::string_view text) {
  console << text << '\n' << std::flush;
  return 1;
}

// Runs `run`, which returns an exit status; an allocation that fails in it,
// wherever it is, ends it with the message for no_memory. The one place
// where std::bad_alloc is caught: whatever the run opened undoes itself as
// the exception leaves it.
template <typename Run>
int reporting_no_memory(std::ostream& console, Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return report(status::no_memory(), console);
  }
}

}  // namespace

status load_run(byte_source& in, loaded_run& run) {
  // The whole input, read and checked.
  table_reader reader(in);
  status result = reader.read_title(run.title);
  bool found = true;
  while (result.ok() && found && !reader.at_end()) {
    relation t;
    result = reader.read(t, found);
    if (result.ok() && found) run.tables.push_back(std::move(t));
  }
  if (!result.ok()) return result;

  // Every join, planned and checked: the tables are joined left to right,
  // and a join over the row limit ends the run here. A single table is its
  // own result.
  if (run.tables.size() >= 2) {
    std::vector<const relation*> parts;
    for (const relation& t : run.tables) parts.push_back(&t);
    run.chain = std::make_unique<join_chain>(std::move(parts));
    result = run.chain->check();
    // All that writing the join needs, made now, before the output is touched.
    if (result.ok()) run.chain->prepare_writing();
  }
  return result;
}

status write_run(const loaded_run& run, block_writer& writer) {
  bool ok = writer.append(run.title) && writer.append("\n\n");
  for (const relation& t : run.tables) ok = ok && write_relation(writer, t);
  if (run.tables.size() == 1) ok = ok && write_relation(writer, run.tables[0]);
  if (run.chain) ok = ok && run.chain->write_table(writer);
  return writer.flush();
}

status write_run(const loaded_run& run, byte_sink& out) {
  block_writer writer(out);
  return write_run(run, writer);
}

int report(const status& result, std::ostream& console) {
  switch (result.what()) {
    case status::kind::none:
      return 0;
    case status::kind::bad_header:
      console << message::bad_header << result.line() << message::bad_header_end << '\n'
              << std::flush;
      return 1;
    case status::kind::read_failed:
      return fail(console, message::read_failed);
    case status::kind::no_memory:
      return fail(console, message::no_memory);
    case status::kind::write_failed:
      return fail(console, message::write_failed);
  }
  return 1;
}

int run_join(byte_source& in, byte_sink& out, std::ostream& console) {
  return reporting_no_memory(console, [&] {
    loaded_run run;
    status result = load_run(in, run);
    if (result.ok()) result = write_run(run, out);
    return report(result, console);
  });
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
  loaded_run run;
  status result = load_run(in, run);
  // Only now is the output changed, with all the writing needs in hand.
  if (result.ok()) {
    block_writer writer(out);
    result = out.begin() ? write_run(run, writer) : status::write_failed();
  }
  if (result.ok() && !out.commit()) result = status::write_failed();
  if (!result.ok()) out.abandon();
  return report(result, console);
}

int natjoin_main(int argc, const char* const* argv, std::ostream& console) {
  if (argc != 3) return fail(console, message::wrong_arg_count);
  return reporting_no_memory(console, [&] { return run_join_files(argv[1], argv[2], console); });
}
