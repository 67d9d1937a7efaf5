#include "join/write.h"

#include <cassert>
#include <cstring>
#include <string_view>

#include "base/copy_bytes.h"
#include "base/text_syntax.h"

namespace natjoin {

namespace {

// The last table's rows are met in random order, and each costs two cache
// misses: where it is, then its text. Rows are therefore written a batch at
// a time: where each row is is asked for as it comes, its text when the
// batch is full, and then the batch is copied, so that the misses of a batch
// overlap instead of following one another.
constexpr std::size_t batch = 256;

// Prefixes up to this long are kept and copied whole; longer ones, which
// only values of kilobytes make, are written piece by piece.
constexpr std::size_t longest_kept_prefix = std::size_t(64) << 10;

// The prefixes of one batch take at most about this much.
constexpr std::size_t prefixes_room = std::size_t(256) << 10;

// Writes one row of `size` bytes, its pieces `prefix`, the separator if
// `separator`, `part` and a line feed: in one stretch of the writer's block
// where it fits, piece by piece past it where not. The sink's failure once
// it has failed.
status write_row(std::string_view prefix, bool separator, std::string_view part, std::size_t size,
               block_writer& out) {
  if (size <= block_writer::most_reserved) {
    char* at = out.reserve(size);
    std::memcpy(at, prefix.data(), prefix.size());
    at += prefix.size();
    if (separator) {
      std::memcpy(at, text_syntax::value_separator.data(), text_syntax::value_separator.size());
      at += text_syntax::value_separator.size();
    }
    std::memcpy(at, part.data(), part.size());
    at += part.size();
    *at++ = '\n';
    return out.commit(at);
  }
  status result = out.append(prefix);
  if (result.ok() && separator) result = out.append(text_syntax::value_separator);
  if (result.ok()) result = out.append(part);
  if (result.ok()) result = out.append("\n");
  return result;
}

// The common shape, a part that is one stretch of the row: each row's
// stretch is found and its text asked for, then the whole batch is sized
// and, where it fits the writer's block, goes into it in one piece.
status write_stretches(const join_plan& p, std::size_t last, join_write_room& b,
                       block_writer& out) {
  const join_level& leaf = *p.levels[last];
  const row_store& rows = p.tables[last]->rows();
  const char* leaf_text = rows.text().data();
  const bool leaf_separator = !leaf.runs.empty() && leaf.runs[0].separator;
  const std::size_t separator = leaf_separator ? text_syntax::value_separator.size() : 0;
  std::size_t size = 0;
  for (pending_row& q : b.todo) {
    q.part_begin = leaf.part_begin(rows, q.row);
    q.part_size = rows.row_end(q.row) - q.part_begin;
    __builtin_prefetch(leaf_text + q.part_begin);
    size += q.prefix_size + separator + q.part_size + 1;
  }
  if (size > block_writer::most_reserved) {
    for (const pending_row& q : b.todo) {
      const std::string_view prefix(b.prefixes.data() + q.prefix_at, q.prefix_size);
      const std::string_view part(leaf_text + q.part_begin, q.part_size);
      const status written =
          write_row(prefix, leaf_separator, part, q.prefix_size + separator + q.part_size + 1, out);
      if (!written.ok()) return written;
    }
    return out.failure();
  }
  // The copies may run past their ends: the output and a table's text have
  // text_slack bytes of room after them, and the prefixes are given as much.
  assert(b.prefixes.capacity() >= b.prefixes.size() + text_slack);
  char* at = out.reserve(size);
  for (const pending_row& q : b.todo) {
    copy_bytes(at, b.prefixes.data() + q.prefix_at, q.prefix_size);
    at += q.prefix_size;
    if (leaf_separator) {
      std::memcpy(at, text_syntax::value_separator.data(), text_syntax::value_separator.size());
      at += text_syntax::value_separator.size();
    }
    copy_bytes(at, leaf_text + q.part_begin, q.part_size);
    at += q.part_size;
    *at++ = '\n';
  }
  return out.commit(at);
}

// Any other shape: each row's part is gathered from its pieces.
status write_pieces(const join_plan& p, std::size_t last, join_write_room& b, block_writer& out) {
  for (const pending_row& q : b.todo) prefetch_part(p, last, q.row);
  for (const pending_row& q : b.todo) {
    part(p, last, q.row, b.text);
    const std::size_t size = q.prefix_size + b.text.size + 1;
    if (size <= block_writer::most_reserved) {
      char* at = out.reserve(size);
      std::memcpy(at, b.prefixes.data() + q.prefix_at, q.prefix_size);
      at += q.prefix_size;
      append_part(p, last, b.text, at);
      *at++ = '\n';
      const status written = out.commit(at);
      if (!written.ok()) return written;
      continue;
    }
    status written = out.append(std::string_view(b.prefixes.data() + q.prefix_at, q.prefix_size));
    const std::vector<join_level::run>& runs = p.levels[last]->runs;
    for (std::size_t k = 0; k < runs.size() && written.ok(); ++k) {
      if (runs[k].separator) written = out.append(text_syntax::value_separator);
      if (written.ok()) written = out.append(b.text.pieces[k]);
    }
    if (written.ok()) written = out.append("\n");
    if (!written.ok()) return written;
  }
  return out.failure();
}

// Writes the rows of the batch, and empties it but for the current prefix.
// The sink's failure once it has failed.
status write_batch(const join_plan& p, std::size_t last, join_write_room& b, block_writer& out) {
  const status written =
      p.levels[last]->has_part_begin ? write_stretches(p, last, b, out) : write_pieces(p, last, b, out);
  b.todo.clear();
  // The last prefix may be that of the next batch's rows too.
  b.prefixes.erase(0, b.prefix_at);
  b.prefix_at = 0;
  return written;
}

// Writes the joined row whose tables' rows are `rows`, piece by piece: the
// first table's row, then each further table's part. The sink's failure
// once it has failed.
status write_row_in_pieces(const join_plan& p, const first_part& f, const std::uint32_t* rows,
                           part_text& text, block_writer& out) {
  status written = out.append(f.rows().row(rows[0]));
  for (std::size_t i = 1; i < p.tables.size() && written.ok(); ++i) {
    part(p, i, rows[i], text);
    const std::vector<join_level::run>& runs = p.levels[i]->runs;
    for (std::size_t k = 0; k < runs.size() && written.ok(); ++k) {
      if (runs[k].separator) written = out.append(text_syntax::value_separator);
      if (written.ok()) written = out.append(text.pieces[k]);
    }
  }
  if (written.ok()) written = out.append("\n");
  return written;
}

}  // namespace

join_write_room::join_write_room(const join_plan& p, std::size_t batch_rows)
    : by_levels(level_batches::handles(p) ? std::make_unique<level_batches>(p, batch_rows) : nullptr),
      batched(!by_levels && p.prefix_bound <= longest_kept_prefix), cursor(p, batched) {
  if (by_levels) return;
  text.pieces.reserve(p.most_runs);
  text.values.reserve(p.most_columns);
  if (!batched) return;
  todo.reserve(batch);
  // After a batch is written, its last prefix stays, and one more may come
  // before the limit is looked at; and the copies may read text_slack bytes
  // past the last one.
  prefixes_limit = prefixes_room;
  prefixes.reserve(prefixes_limit + 2 * p.prefix_bound + text_slack);
}

status write_rows(const join_plan& p, const first_part& f, join_write_room& b,
                  block_writer& out) {
  if (b.by_levels) return b.by_levels->write(p, f, out);
  const std::size_t last = p.tables.size() - 1;
  if (!b.batched)
    return for_each_row<false>(p, f, b.cursor, [&](const std::uint32_t* rows) {
      return write_row_in_pieces(p, f, rows, b.text, out);
    });
  // Held here, not looked up through the plan for each row: the text copied
  // between rows could, for all the compiler knows, change the plan.
  const row_store* const leaf_rows = &p.tables[last]->rows();
  const part_starts* const leaf_starts =
      p.levels[last]->has_part_begin ? &p.levels[last]->part_begin : nullptr;
  b.todo.clear();
  b.prefixes.clear();
  b.prefix_at = 0;
  const status all = for_each_row<true>(
      p, f, b.cursor, [&](const std::uint32_t* rows, std::string_view prefix, bool changed) {
        if (changed) {
          if (b.prefixes.size() + prefix.size() > b.prefixes_limit) {
            const status written = write_batch(p, last, b, out);
            if (!written.ok()) return written;
          }
          b.prefix_at = b.prefixes.size();
          b.prefixes.append(prefix);
        }
        const std::uint32_t r = rows[last];
        b.todo.push_back({b.prefix_at, prefix.size(), r, 0, 0});
        leaf_rows->prefetch(r);  // prefetch_row, with what it looks up held
        if (leaf_starts != nullptr) leaf_starts->prefetch(r);
        return b.todo.size() < batch ? status() : write_batch(p, last, b, out);
      });
  return all.ok() ? write_batch(p, last, b, out) : all;
}

}  // namespace natjoin
