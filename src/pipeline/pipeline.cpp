#include "pipeline/pipeline.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "base/big_block.h"
#include "base/machine.h"
#include "io/progress.h"
#include "join/write.h"
#include "text/format.h"

namespace natjoin {

namespace {

// The bytes of a source, counted on the run's progress line as they are
// read.
class counted_source : public byte_source {
 public:
  explicit counted_source(byte_source& in) : in_(in) {}
  status read(char* to, std::size_t n, std::size_t& got) override {
    const status result = in_.read(to, n, got);
    run_progress().at(read_ += got);
    return result;
  }
  offset_source* rereadable() override { return in_.rereadable(); }

 private:
  byte_source& in_;
  std::uint64_t read_ = 0;
};

// The fewest workers the output is written at offsets by. A new large
// page of the file, made where a worker first writes it, comes from the
// system's free memory in one piece, often memory not touched since it
// was given back to the host; the kernel's writes on one thread take
// small pages, often just freed. Many workers touching new pages at once
// make up for that; two or four, replacing a large output, were slower
// than one thread's writes.
constexpr std::size_t least_writers_at_offsets = 8;

// The size of the parts the first table is read again in, for an input of
// `input_bytes` on `threads` threads. One thread takes the largest, whose
// work dwarfs what a part costs. Several take smaller ones, so that each
// has dozens, and a part's output, a few times its input, mostly fits
// what a part holds while it waits its turn (see join/part_workers.h).
std::size_t part_size(std::uint64_t input_bytes, std::size_t threads) {
  if (threads <= 1) return reread_part_text;
  constexpr std::size_t least = std::size_t(16) << 10, most = std::size_t(256) << 10;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(input_bytes / (threads * 64), least, most));
}

}  // namespace

status load_run(byte_source& in, loaded_run& run, std::uint64_t row_limit, std::size_t threads,
                std::size_t part_bytes, std::size_t run_bytes) {
  assert(row_limit <= max_rows && threads >= 1);
  // Where the input can be read again, what its first read sees is
  // recorded, so that each later read can be checked against it.
  status done;
  counted_source counted(in);
  byte_source* source = &counted;
  std::unique_ptr<recording_source> recorder;
  if (offset_source* file = in.rereadable()) {
    run.guard = std::make_unique<reread_guard>(*file);
    done = run.guard->begin();
    if (!done.ok()) return done;
    recorder = std::make_unique<recording_source>(counted, *run.guard);
    source = recorder.get();
  }
  // The input's size, where it is a file that has one, is the reading's total.
  run_progress().stage("olvasas", "bajt", run.guard ? run.guard->stamp().size : 0);

  // The whole input, read and checked; the first table only skimmed where
  // it can be read again. A table held that is not small is made into
  // rows on every worker, their threads made then.
  pool_on_demand pool(run.workers, threads);
  table_reader reader(*source, &pool, run_bytes);
  done = reader.read_title(run.title);
  bool more = done.ok();
  if (more && run.guard) {
    result<std::optional<table_extent>> first = reader.skim(
        part_bytes != any_part_size ? part_bytes : part_size(run.guard->stamp().size, threads));
    run.guard->stop();
    if (!first.ok()) return first.failure();
    more = first.value().has_value();
    if (more) {
      run.first_extent = std::move(*first.value());
      run.tables.push_back(std::move(run.first_extent.header));
    }
  }
  while (more && !reader.at_end()) {
    result<std::optional<relation>> table = reader.read();
    if (!table.ok()) return table.failure();
    more = table.value().has_value();
    if (more) run.tables.push_back(std::move(*table.value()));
  }
  if (!done.ok()) return done;
  if (run.tables.empty()) return done;
  // The tables stay as they are from here on: the room their vector grew
  // by is given back before the joins are planned (a third of it where
  // there are very many tables).
  run.tables.shrink_to_fit();
  if (run.guard)
    run.first = std::make_unique<first_rows>(run.tables[0], run.first_extent, *run.guard);
  else
    run.first = std::make_unique<first_rows>(run.tables[0]);

  // The workers, threads being made now if the reading did not, before the
  // output is touched.
  pool.get();

  // Every join, planned and checked: the tables are joined left to right,
  // and a join over the row limit ends the run here. A single table is its
  // own done.
  if (run.tables.size() >= 2) {
    std::vector<const relation*> joined;
    for (const relation& t : run.tables) joined.push_back(&t);
    run.planned = std::make_unique<join_chain>(std::move(joined), *run.first, run.workers.get());
    result<std::unique_ptr<checked_chain>> checked = run.planned->check(row_limit);
    if (!checked.ok()) return checked.failure();
    run.chain = std::move(checked.value());
  }
  // All that writing needs, made now, before the output is touched: the
  // room of as many of the workers as are worth it, where the first table
  // is read again.
  std::size_t workers = 1;
  if (run.workers && run.guard) {
    const std::uint64_t join_room = run.chain ? run.chain->room_per_worker(level_batch_rows) : 0;
    const std::uint64_t memory = std::min<std::uint64_t>(usable_memory(), block_ceiling());
    workers = part_workers::workers_for(*run.first, run.workers->size(), join_room, memory);
  }
  if (run.chain) run.chain->prepare_writing(level_batch_rows, workers);
  if (workers > 1) run.parts = std::make_unique<part_workers>(*run.first, workers);
  return done;
}

namespace {

// Writes the first table in text form, its rows a part at a time from
// `first`. Gives back the sink's failure once `out` has failed, or
// read_failed where the rows cannot be read again as they were.
status write_first_table(block_writer& out, loaded_run& run) {
  first_rows& first = *run.first;
  run_progress().stage("elso tabla kiirasa", "sor", first.size());
  return write_table(out, first.header().name(), first.header().attrs(), [&](block_writer& o) {
    if (run.parts)
      return run.parts->write(*run.workers, o, [](std::size_t, const relation& rows, block_writer& to) {
        return to.append(rows.rows().text());
      });
    first.rewind();
    const relation* part = nullptr;
    status result;
    while ((result = first.next(part)).ok() && part != nullptr) {
      result = o.append(part->rows().text());
      if (!result.ok()) break;
    }
    return result;
  });
}

}  // namespace

status write_run(loaded_run& run, block_writer& writer) {
  status result = writer.append(run.title);
  if (result.ok()) result = writer.append("\n\n");
  if (result.ok() && run.first) result = write_first_table(writer, run);
  for (std::size_t t = 1; t < run.tables.size() && result.ok(); ++t)
    result = write_relation(writer, run.tables[t]);
  if (result.ok() && run.tables.size() == 1) result = write_first_table(writer, run);
  if (result.ok() && run.chain) {
    run_progress().stage("eredmeny kiirasa", "sor", run.first->size());
    result = run.chain->write_table(writer, run.workers.get(), run.parts.get());
  }
  const status flushed = writer.flush();
  return result.ok() ? flushed : result;
}

status run_join(byte_source& in, output_sink& out, std::size_t threads) {
  loaded_run run;
  status result = load_run(in, run, max_rows, threads);
  // Only now is the output changed, with all the writing needs in hand.
  if (result.ok()) {
    block_writer writer(out);
    if (run.workers && run.workers->size() >= least_writers_at_offsets)
      writer.spread_over(run.workers.get());
    result = out.begin();
    if (result.ok()) result = write_run(run, writer);
  }
  if (result.ok()) result = out.commit();
  if (!result.ok()) out.abandon();
  return result;
}

}  // namespace natjoin
