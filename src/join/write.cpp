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
// overlap instead of following one another. The prefixes a batch needs are
// kept in `prefixes`, once for all the rows that share one.
class row_batches {
 public:
  row_batches(const join_plan& p, block_writer& out)
      : p_(p),
        out_(out),
        last_(p.tables.size() - 1),
        leaf_(*p.levels[last_]),
        leaf_rows_(p.tables[last_]->rows()),
        leaf_separator_(!leaf_.runs.empty() && leaf_.runs[0].separator) {
    todo_.reserve(batch);
  }

  // Adds the joined row whose rows are rows[0 .. last], `prefix` the text of
  // all but the last table's parts, new if `changed`.
  void add(const std::uint32_t* rows, std::string_view prefix, bool changed) {
    if (changed) {
      prefix_at_ = prefixes_.size();
      prefixes_.append(prefix);
    }
    todo_.push_back({prefix_at_, prefix.size(), rows[last_], 0, 0});
    prefetch_row(p_, last_, rows[last_]);
    if (todo_.size() == batch) flush();
  }

  // Writes the rows added and not yet written; false once the output failed.
  bool flush() {
    if (leaf_.has_part_begin)
      write_stretches();
    else
      write_pieces();
    todo_.clear();
    // The last prefix may be that of the next batch's rows too.
    prefixes_.erase(0, prefix_at_);
    prefix_at_ = 0;
    return ok_;
  }

 private:
  static constexpr std::size_t batch = 256;

  struct pending {
    std::size_t prefix_at, prefix_size;
    std::uint32_t row;
    std::uint64_t part_begin = 0;  // where the row's part is, once looked up
    std::size_t part_size = 0;
  };

  // The common shape, a part that is one stretch of the row: each row's
  // stretch is found and its text asked for, then the whole batch is sized
  // and goes into the output in one piece.
  void write_stretches() {
    const char* leaf_text = leaf_rows_.text().data();
    const std::size_t separator = leaf_separator_ ? value_separator.size() : 0;
    std::size_t size = 0;
    for (pending& q : todo_) {
      q.part_begin = leaf_.part_begin(leaf_rows_, q.row);
      q.part_size = leaf_rows_.row_end(q.row) - q.part_begin;
      __builtin_prefetch(leaf_text + q.part_begin);
      size += q.prefix_size + separator + q.part_size + 1;
    }
    // The copies may run past their ends: the output and a table's text have
    // text_slack bytes of room after them, and the prefixes are given as much.
    char* at = out_.reserve(size);
    prefixes_.reserve(prefixes_.size() + text_slack);
    for (const pending& q : todo_) {
      copy_bytes(at, prefixes_.data() + q.prefix_at, q.prefix_size);
      at += q.prefix_size;
      if (leaf_separator_) {
        std::memcpy(at, value_separator.data(), value_separator.size());
        at += value_separator.size();
      }
      copy_bytes(at, leaf_text + q.part_begin, q.part_size);
      at += q.part_size;
      *at++ = '\n';
    }
    ok_ = out_.commit(at) && ok_;
  }

  // Any other shape: each row's part is gathered from its pieces.
  void write_pieces() {
    for (const pending& q : todo_) prefetch_part(p_, last_, q.row);
    for (const pending& q : todo_) {
      part(p_, last_, q.row, text_);
      char* at = out_.reserve(q.prefix_size + text_.size + 1);
      std::memcpy(at, prefixes_.data() + q.prefix_at, q.prefix_size);
      at += q.prefix_size;
      append_part(p_, last_, text_, at);
      *at++ = '\n';
      ok_ = out_.commit(at) && ok_;
    }
  }

  const join_plan& p_;
  block_writer& out_;
  const std::size_t last_;
  const join_level& leaf_;
  const row_store& leaf_rows_;
  const bool leaf_separator_;
  std::vector<pending> todo_;
  std::string prefixes_;
  std::size_t prefix_at_ = 0;  // where the current prefix is in prefixes_
  part_text text_;
  bool ok_ = true;
};

}  // namespace

bool write_rows(const join_plan& p, block_writer& out) {
  row_batches batches(p, out);
  for_each_row(p, [&](const std::uint32_t* rows, std::string_view prefix, bool changed) {
    batches.add(rows, prefix, changed);
  });
  return batches.flush();
}
