#include "join/write.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/copy_bytes.h"
#include "join/rows.h"

namespace {

// The last table's rows are met in random order, and each costs two cache
// misses: where it is, then its text. Rows are therefore written a batch at
// a time: where each row is is asked for as it comes, its text when the
// batch is full, and then the batch is copied, so that the misses of a batch
// overlap instead of following one another.
constexpr std::size_t batch = 256;

// A joined row waiting in the batch.
struct pending {
  std::size_t prefix_at, prefix_size;
  std::uint32_t row;
  std::uint64_t part_begin = 0;  // where the row's part is, once looked up
  std::size_t part_size = 0;
};

// The rows of a batch, and the prefixes they need, kept once for all the
// rows that share one.
struct row_batch {
  std::vector<pending> todo;
  std::string prefixes;
  std::size_t prefix_at = 0;  // where the current prefix is in `prefixes`
  part_text text;
  bool ok = true;  // false once the output has failed
};

// The common shape, a part that is one stretch of the row: each row's
// stretch is found and its text asked for, then the whole batch is sized and
// goes into the output in one piece.
void write_stretches(const join_plan& p, std::size_t last, row_batch& b, block_writer& out) {
  const join_level& leaf = *p.levels[last];
  const row_store& rows = p.tables[last]->rows();
  const char* leaf_text = rows.text().data();
  const bool leaf_separator = !leaf.runs.empty() && leaf.runs[0].separator;
  const std::size_t separator = leaf_separator ? value_separator.size() : 0;
  std::size_t size = 0;
  for (pending& q : b.todo) {
    q.part_begin = leaf.part_begin(rows, q.row);
    q.part_size = rows.row_end(q.row) - q.part_begin;
    __builtin_prefetch(leaf_text + q.part_begin);
    size += q.prefix_size + separator + q.part_size + 1;
  }
  // The copies may run past their ends: the output and a table's text have
  // text_slack bytes of room after them, and the prefixes are given as much.
  char* at = out.reserve(size);
  b.prefixes.reserve(b.prefixes.size() + text_slack);
  for (const pending& q : b.todo) {
    copy_bytes(at, b.prefixes.data() + q.prefix_at, q.prefix_size);
    at += q.prefix_size;
    if (leaf_separator) {
      std::memcpy(at, value_separator.data(), value_separator.size());
      at += value_separator.size();
    }
    copy_bytes(at, leaf_text + q.part_begin, q.part_size);
    at += q.part_size;
    *at++ = '\n';
  }
  b.ok = out.commit(at) && b.ok;
}

// Any other shape: each row's part is gathered from its pieces.
void write_pieces(const join_plan& p, std::size_t last, row_batch& b, block_writer& out) {
  for (const pending& q : b.todo) prefetch_part(p, last, q.row);
  for (const pending& q : b.todo) {
    part(p, last, q.row, b.text);
    char* at = out.reserve(q.prefix_size + b.text.size + 1);
    std::memcpy(at, b.prefixes.data() + q.prefix_at, q.prefix_size);
    at += q.prefix_size;
    append_part(p, last, b.text, at);
    *at++ = '\n';
    b.ok = out.commit(at) && b.ok;
  }
}

// Writes the rows of the batch, and empties it.
void write_batch(const join_plan& p, std::size_t last, row_batch& b, block_writer& out) {
  if (p.levels[last]->has_part_begin)
    write_stretches(p, last, b, out);
  else
    write_pieces(p, last, b, out);
  b.todo.clear();
  // The last prefix may be that of the next batch's rows too.
  b.prefixes.erase(0, b.prefix_at);
  b.prefix_at = 0;
}

}  // namespace

bool write_rows(const join_plan& p, block_writer& out) {
  const std::size_t last = p.tables.size() - 1;
  // Held here, not looked up through the plan for each row: the text copied
  // between rows could, for all the compiler knows, change the plan.
  const row_store* const leaf_rows = &p.tables[last]->rows();
  const part_starts* const leaf_starts =
      p.levels[last]->has_part_begin ? &p.levels[last]->part_begin : nullptr;
  row_batch b;
  b.todo.reserve(batch);
  for_each_row(p, [&](const std::uint32_t* rows, std::string_view prefix, bool changed) {
    if (changed) {
      b.prefix_at = b.prefixes.size();
      b.prefixes.append(prefix);
    }
    const std::uint32_t r = rows[last];
    b.todo.push_back({b.prefix_at, prefix.size(), r, 0, 0});
    leaf_rows->prefetch(r);  // prefetch_row, with what it looks up held
    if (leaf_starts != nullptr) leaf_starts->prefetch(r);
    if (b.todo.size() == batch) write_batch(p, last, b, out);
  });
  write_batch(p, last, b, out);
  return b.ok;
}
