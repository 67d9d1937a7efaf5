#ifndef NATJOIN_JOIN_CHAIN_H
#define NATJOIN_JOIN_CHAIN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "join/key_hash.h"
#include "join/key_index.h"
#include "base/pod_array.h"
#include "tabla.h"

class block_writer;

// The name of a joined table.
inline constexpr std::string_view join_name = "result";

// The natural join of tables taken left to right: the first joined with the
// second, that with the third, and so on. Two tables share an attribute when
// both name and width are equal; where a table names it more than once, the
// first of the left side's columns is compared, and every one of the right
// side's columns must equal it. The joined table's attributes are those of
// the first table, then each further table's attributes that the join so far
// lacks. Its rows come in the order of nested loops over the tables' rows,
// the first table outermost; none of the joins in between is ever built.
class join_chain {
 public:
  // Plans the join of `tables` and indexes them. The tables must outlive
  // the chain and stay unchanged. Throws std::bad_alloc if memory runs out;
  // the caller turns that into its message.
  // REQUIRES: at least two tables.
  explicit join_chain(std::vector<const tabla*> tables);
  ~join_chain();

  // The joined table's attributes.
  const std::vector<attr_head>& attrs() const { return attrs_; }

  // Whether the last join's rows are held in memory or only written.
  enum class last_join { built, written };

  // Whether every join of the fold fits: holds no more rows than a table
  // can, and would fit in memory if built. The joins before the last count
  // as built, as they would be in a fold done one join at a time; `last`
  // says how the last one is done.
  bool fits(last_join last) const;

  // Writes the joined table to `out` in text form, named join_name: its
  // header line, one line per row and the empty line that closes it.
  // Returns false once `out` has failed.
  bool write_table(block_writer& out) const;

 private:
  // Writes the joined table's rows, one line each, to `out`; returns false
  // once `out` has failed.
  bool write_rows(block_writer& out) const;

  friend void append_join_rows(const join_chain& chain, tabla& result);
  struct level;

  // Calls row(rows, prefix, changed) for each row of the join, in order:
  // rows[i] is the row of table i, `prefix` the text of every table's part
  // of it but the last one's, and `changed` whether that differs from the
  // prefix of the row before.
  template <typename Row>
  void for_each_row(Row&& row) const;

  // The number of rows of each join of the fold, or fewer where counting
  // stopped because one went over capacity[i].
  std::vector<std::uint64_t> count_rows(const std::vector<std::uint64_t>& capacity) const;

  // Where the rows of table i that match the current rows of the tables
  // before it begin and end.
  void matching_rows(std::size_t i, const std::uint32_t* rows, const std::uint32_t*& begin,
                     const std::uint32_t*& end) const;

  // Ask the processor to start loading where table i's row r and its part
  // are, and then the part's text; change nothing.
  void prefetch_row(std::size_t i, std::uint32_t r) const;
  void prefetch_part(std::size_t i, std::uint32_t r) const;

  // Asks the processor to start loading what the rows of the first table
  // after `r0` will need; changes nothing.
  void prefetch_ahead(std::size_t r0) const;

  // Table i's part of a joined row: the stretches of its row's text that
  // the joined row takes, and their size with the ", " before each.
  struct part_text {
    std::vector<std::string_view> pieces;
    std::size_t size = 0;
    std::vector<std::string_view> values;  // room to split the row in
  };
  void part(std::size_t i, std::uint32_t r, part_text& out) const;

  // Appends `text`, table i's part of a joined row, at `out`.
  void append_part(std::size_t i, const part_text& text, char*& out) const;

  std::vector<const tabla*> tables_;
  std::vector<attr_head> attrs_;
  std::vector<std::unique_ptr<level>> levels_;  // levels_[i] for table i >= 1
  std::vector<std::size_t> keyed_on_first_;      // the levels whose key is the first table's
  key_hasher hasher_;
  // Room to split a row in, and to gather a key from several tables.
  mutable std::vector<std::string_view> scratch_;
  mutable std::vector<std::string_view> key_scratch_;
};

// Fills `result`, an empty table, with the attributes and rows of `chain`.
// REQUIRES: `result` has no attributes and no rows.
void append_join_rows(const join_chain& chain, tabla& result);

#endif  // NATJOIN_JOIN_CHAIN_H
