// join/rows: the rows of a planned join, enumerated in order, and the pieces of text each is made of. Throws only std::bad_alloc; works in a cursor and a part of the first table of its own, so that threads with their own may share a plan.
#ifndef NATJOIN_JOIN_ROWS_H
#define NATJOIN_JOIN_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/copy_bytes.h"
#include "base/status.h"
#include "base/text_syntax.h"
#include "join/first_part.h"
#include "join/plan.h"

namespace natjoin {

// These run once or more for every joined row: they are inline, in one
// header, so that the loops that call them are compiled with them.

// Table i's part of a joined row: the stretches of its row's text that the
// joined row takes, and their size with the value_separator before each.
struct part_text {
  std::vector<std::string_view> pieces;
  std::size_t size = 0;
  std::vector<std::string_view> values;  // room to split the row in
};

// The room the nested loops over a join's tables work in, made before they
// start, so that they allocate nothing: each table's current row, where its
// matching rows are, the prefix of the current joined row (where it is
// kept), a part's pieces, and room to gather a key from several tables.
struct join_cursor {
  // Room for the loops over `p`, with room for prefixes where
  // `with_prefix`.
  join_cursor(const join_plan& p, bool with_prefix)
      : rows(p.tables.size()), next(p.tables.size()), end(p.tables.size()),
        prefix_size(p.tables.size()) {
    if (with_prefix) prefix.reserve(p.prefix_bound + text_slack);
    text.pieces.reserve(p.most_runs);
    text.values.reserve(p.most_columns);
    values.reserve(p.most_columns);
    key.reserve(p.widest_key);
  }

  std::vector<std::uint32_t> rows;
  std::vector<const std::uint32_t*> next, end;
  std::vector<std::size_t> prefix_size;
  std::string prefix;
  part_text text;
  std::vector<std::string_view> values, key;
  // How many rows of the tables the loops have taken one by one.
  std::uint64_t visited = 0;
};

// The group in level i, keyed on one earlier table, of each of that
// table's rows: the part at hand's for the first table.
inline const std::uint32_t* source_groups(const join_plan& p, const first_part& f, std::size_t i) {
  const join_level& lvl = *p.levels[i];
  return lvl.source == 0 ? f.groups(i) : lvl.group_of_source_row.data();
}

// Sets c.next[i] and c.end[i] to where the rows of table i that match
// c.rows[0 .. i - 1], the current rows of the tables before it, are listed.
inline void matching_rows(const join_plan& p, const first_part& f, join_cursor& c, std::size_t i) {
  const std::uint32_t* rows = c.rows.data();
  const std::uint32_t*& begin = c.next[i];
  const std::uint32_t*& end = c.end[i];
  const join_level& lvl = *p.levels[i];
  if (!lvl.keyed()) {
    begin = lvl.all_rows.data();
    end = begin + lvl.all_rows.size();
    return;
  }
  std::uint32_t g;
  if (lvl.source >= 0) {
    const std::uint32_t& found = source_groups(p, f, i)[rows[lvl.source]];
    if (lvl.source_row_is_row) {
      begin = &found;
      end = found == key_index::none ? begin : begin + 1;
      return;
    }
    g = found;
  } else {
    const std::size_t width = lvl.key_tables.size();
    c.key.resize(width);  // within the room made for it
    std::string_view* k = c.key.data();
    // Key values from several tables, each table's together: a row that
    // gives more than one of them is split once.
    for (std::size_t j = 0; j < width; ++j) {
      const std::uint32_t t = lvl.key_tables[j];
      const row_store& source = table_rows(p, f, t);
      const bool first_of_table = j == 0 || lvl.key_tables[j - 1] != t;
      const bool last_of_table = j + 1 == width || lvl.key_tables[j + 1] != t;
      if (first_of_table && last_of_table) {
        k[j] = source.value(rows[t], lvl.key_columns[j]);
      } else {
        if (first_of_table) source.split(rows[t], c.values);
        k[j] = c.values[lvl.key_columns[j]];
      }
    }
    g = lvl.index->find(k);
  }
  if (g == key_index::none) {
    begin = end = nullptr;
  } else {
    begin = lvl.index->rows_begin(g);
    end = lvl.index->rows_end(g);
  }
}

// Sets `out` to table i's part of a joined row whose row of table i is `r`.
inline void part(const join_plan& p, std::size_t i, std::uint32_t r, part_text& out) {
  const join_level& lvl = *p.levels[i];
  const row_store& rows = p.tables[i]->rows();
  out.pieces.clear();
  out.size = 0;
  if (lvl.has_part_begin) {
    const std::uint64_t begin = lvl.part_begin(rows, r);
    out.pieces.emplace_back(rows.text().data() + begin, rows.row_end(r) - begin);
    out.size = out.pieces[0].size() + (lvl.runs[0].separator ? text_syntax::value_separator.size() : 0);
    return;
  }
  if (lvl.has_run_places) {
    out.pieces.resize(lvl.runs.size());
    out.size = lvl.placed_part(rows, r, out.pieces.data());
    for (const join_level::run& run : lvl.runs)
      out.size += run.separator ? text_syntax::value_separator.size() : 0;
    return;
  }
  if (lvl.runs.size() == 1) {
    const std::string_view v = rows.values(r, lvl.runs[0].first, lvl.runs[0].last);
    out.pieces.push_back(v);
    out.size = v.size() + (lvl.runs[0].separator ? text_syntax::value_separator.size() : 0);
    return;
  }
  if (lvl.runs.empty()) return;
  // Several runs: the row is split once, not searched once per run.
  rows.split(r, out.values);
  for (const join_level::run& run : lvl.runs) {
    const std::string_view first = out.values[run.first], last = out.values[run.last];
    out.pieces.emplace_back(first.data(), last.data() + last.size() - first.data());
    out.size += out.pieces.back().size() + (run.separator ? text_syntax::value_separator.size() : 0);
  }
}

// Appends `text`, table i's part of a joined row, at `out`, and moves `out`
// past it.
inline void append_part(const join_plan& p, std::size_t i, const part_text& text, char*& out) {
  const std::vector<join_level::run>& runs = p.levels[i]->runs;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (runs[k].separator) {
      std::memcpy(out, text_syntax::value_separator.data(), text_syntax::value_separator.size());
      out += text_syntax::value_separator.size();
    }
    std::memcpy(out, text.pieces[k].data(), text.pieces[k].size());
    out += text.pieces[k].size();
  }
}

// Ask the processor to start loading where table i's row r and its part
// are, and then the part's text; change nothing.
inline void prefetch_row(const join_plan& p, std::size_t i, std::uint32_t r) {
  p.tables[i]->rows().prefetch(r);
  const join_level& lvl = *p.levels[i];
  if (lvl.has_part_begin) lvl.part_begin.prefetch(r);
  if (lvl.has_run_places) __builtin_prefetch(lvl.run_places.data() + 2 * lvl.runs.size() * r);
}

inline void prefetch_part(const join_plan& p, std::size_t i, std::uint32_t r) {
  if (p.levels[i]->has_part_begin)
    __builtin_prefetch(p.tables[i]->rows().text().data() +
                       p.levels[i]->part_begin(p.tables[i]->rows(), r));
  else
    p.tables[i]->rows().prefetch_text(r);
}

// Asks the processor to start loading what the rows of the part `f` after
// `r0` will need; changes nothing.
inline void prefetch_ahead(const join_plan& p, const first_part& f, std::size_t r0) {
  // The rows of a table keyed on the first one are met in random order, and
  // finding one is a chain of four loads, each a cache miss on large
  // tables: its group's place, the group's first row, where that row is,
  // and its text. Each is asked for a stage ahead of the next, so that by
  // the time a row of the first table is joined, all four are at hand.
  constexpr std::size_t ahead = 8;
  const std::size_t n = f.rows().size();
  for (std::size_t i : p.keyed_on_first) {
    const join_level& lvl = *p.levels[i];
    const std::uint32_t* groups = f.groups(i);
    auto group = [&](std::size_t stage) {
      const std::size_t r = r0 + stage * ahead;
      return r < n ? groups[r] : key_index::none;
    };
    std::uint32_t g;
    if (lvl.source_row_is_row) {
      if ((g = group(2)) != key_index::none) prefetch_row(p, i, g);
      if ((g = group(1)) != key_index::none) prefetch_part(p, i, g);
      continue;
    }
    if ((g = group(4)) != key_index::none) lvl.index->prefetch_group(g);
    if ((g = group(3)) != key_index::none) lvl.index->prefetch_rows(g);
    if ((g = group(2)) != key_index::none) prefetch_row(p, i, *lvl.index->rows_begin(g));
    if ((g = group(1)) != key_index::none) prefetch_part(p, i, *lvl.index->rows_begin(g));
  }
}

// Calls row(rows, prefix, changed) for each row of the join whose first
// table's rows are those of the part `f`, in order, or, without
// `with_prefix`, row(rows): rows[i] is the row of table i, `prefix` the
// text of every table's part of it but the last one's, and `changed`
// whether that differs from the prefix of the row before. Stops at the
// first failure row() gives back, and gives it back. Works in `c`, made for
// `p` (with room for prefixes if `with_prefix`), adds to c.visited the rows
// it takes, and allocates nothing.
template <bool with_prefix, typename Row>
status for_each_row(const join_plan& p, const first_part& f, join_cursor& c, Row&& row) {
  // Nested loops over the tables, as deep as there are tables, kept on a
  // stack of their own: a run may join thousands of tables.
  if (p.empty) return status();
  const std::size_t n = p.tables.size();
  const std::size_t last = n - 1;
  std::uint32_t* const rows = c.rows.data();
  const std::uint32_t** const next = c.next.data();
  const std::uint32_t** const end = c.end.data();
  std::size_t* const prefix_size = c.prefix_size.data();
  std::string& prefix = c.prefix;
  bool prefix_changed = true;
  std::uint64_t visited = 0;  // kept here, not in the cursor, in the hot loop
  // The first table's rows that cannot reach the result are skipped; those
  // of the other tables are out of their levels already.
  const std::uint8_t* live = f.live();
  const row_store& first = f.rows();
  for (std::size_t r0 = 0; r0 < first.size(); ++r0) {
    prefetch_ahead(p, f, r0);
    if (live != nullptr && !live[r0]) continue;
    ++visited;
    rows[0] = static_cast<std::uint32_t>(r0);
    if constexpr (with_prefix) {
      prefix.assign(first.row(r0));
      prefix_size[0] = prefix.size();
      prefix_changed = true;
    }
    std::size_t i = 1;
    matching_rows(p, f, c, i);
    while (i > 0) {
      if (next[i] == end[i]) {
        --i;
        continue;
      }
      rows[i] = *next[i]++;
      ++visited;
      if (i == last) {
        status done;
        if constexpr (with_prefix) {
          done = row(static_cast<const std::uint32_t*>(rows), std::string_view(prefix),
                     prefix_changed);
          prefix_changed = false;
        } else {
          done = row(static_cast<const std::uint32_t*>(rows));
        }
        if (!done.ok()) {
          c.visited += visited;
          return done;
        }
        continue;
      }
      if constexpr (with_prefix) {
        prefix.resize(prefix_size[i - 1]);
        const std::size_t at = prefix.size();
        part(p, i, rows[i], c.text);
        prefix.resize(at + c.text.size);
        char* out = prefix.data() + at;
        append_part(p, i, c.text, out);
        prefix_size[i] = prefix.size();
        prefix_changed = true;
      }
      ++i;
      matching_rows(p, f, c, i);
    }
  }
  c.visited += visited;
  return status();
}

}  // namespace natjoin

#endif  // NATJOIN_JOIN_ROWS_H
