// The join against plain nested loops on many random tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "table_builder.h"
#include "tabla.h"
#include "join/first_part.h"
#include "join/join_chain.h"
#include "join/plan.h"
#include "join/prepared_join.h"
#include "join/write.h"
#include "io/string_io.h"
#include "text/writer.h"
#include "run_paths.h"

namespace natjoin {

namespace {

// The natural join done the plain way, through the public operations only:
// every left row against every right row, in order.
tabla nested_loop_join(const tabla& left, const tabla& right) {
  tabla result("result");
  attr_list right_attrs = right.attributes();
  std::vector<std::pair<int, int>> common;
  for (const auto& [name, width] : left.attributes()) result.addattr(name, width);
  for (int i = 0; i < static_cast<int>(right_attrs.size()); ++i) {
    int j = left.isattr(right_attrs[i].first, right_attrs[i].second);
    if (j >= 0)
      common.emplace_back(j, i);
    else
      result.addattr(right_attrs[i].first, right_attrs[i].second);
  }
  const row_list right_rows = rows_of(right);
  for (int k = 0; k < left.getsor_num(); ++k) {
    std::vector<std::string> lrow = left.getsor(k);
    for (const std::vector<std::string>& rrow : right_rows) {
      bool match = true;
      for (auto [j, i] : common) match = match && lrow[j] == rrow[i];
      if (!match) continue;
      std::vector<std::string> row = lrow;
      for (int i = 0; i < static_cast<int>(right_attrs.size()); ++i)
        if (left.isattr(right_attrs[i].first, right_attrs[i].second) == -1)
          row.push_back(rrow[i]);
      result.addsor(row);
    }
  }
  return result;
}

// A random table over a few names, widths and values, so that shared
// attributes, repeated keys, duplicate names, blank and empty values and
// empty tables all occur. With `large`, a table of thousands of rows over
// thousands of keys, enough to grow every index well past its first size.
// Each value is followed by `tail`, which keeps what is equal: a dozen bytes
// make rows long, as rows of text are; seven make values of seven, eight
// and nine bytes, about the longest kept in a slot.
tabla random_table(std::mt19937& rng, int index, bool large = false, bool commas = false,
                   const std::string& tail = "") {
  static const char* names[] = {"a", "b", "c", "d"};
  static const int widths[] = {0, 0, 0, 5, 6};
  static const char* values[] = {"", " ", "1", "2", "02", " 1", "x", "x ", "1", "a,b", ",", "1,"};
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  std::string name = "t";
  name += std::to_string(index);
  tabla t(name);
  int attrs = large ? 1 + pick(3) : pick(5);  // names may repeat within the table
  if (large) t.addattr("k", 0);  // large tables share a key: their product would be huge
  for (int i = 0; i < attrs; ++i) t.addattr(names[pick(4)], widths[pick(5)]);
  if (large) ++attrs;
  int rows = large ? 3000 + pick(2000) : pick(4) == 0 ? 0 : pick(14);
  int spread = 1 + pick(commas ? 12 : 9);  // few distinct values means many repeated keys
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int i = 0; i < attrs; ++i)
      row.push_back((large ? std::to_string(pick(2500)) : std::string(values[pick(spread)])) +
                    tail);
    t.addsor(row);
  }
  return t;
}

// A random table t of a chain shaped as trees: it has attributes k<t> and
// m<t> of its own, and shares with the tables before it, at random, nothing
// (a Cartesian product), one or both of one earlier table's attributes, or
// attributes of two earlier tables (a key from several tables). Values are
// drawn from a few, so that some rows meet many and some none.
tabla tree_table(std::mt19937& rng, int t) {
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // The names are built by append: GCC 12 warns wrongly on "k" + std::string.
  auto name = [](const char* prefix, int t) { return std::string(prefix).append(std::to_string(t)); };
  tabla table(name("t", t));
  attr_list attrs = {{name("k", t), 0}, {name("m", t), 0}};
  if (t > 0) {
    const int s = pick(t), other = pick(t);
    switch (pick(5)) {
      case 0:
        break;
      case 1:
      case 2:
        attrs.emplace_back(name("k", s), 0);
        break;
      case 3:
        attrs.emplace_back(name("m", s), 0);
        attrs.emplace_back(name("k", s), 0);
        break;
      case 4:
        attrs.emplace_back(name("k", s), 0);
        if (other != s) attrs.emplace_back(name("m", other), 0);
        break;
    }
  }
  for (std::size_t i = 0; i < attrs.size(); ++i)
    std::swap(attrs[i], attrs[pick(static_cast<int>(i) + 1)]);
  for (const auto& [attr, width] : attrs) table.addattr(attr, width);
  const int rows = pick(6), spread = 1 + pick(3);
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (std::size_t i = 0; i < attrs.size(); ++i) row.push_back(std::to_string(pick(spread)));
    table.addsor(row);
  }
  return table;
}

// The tables of `tables`, for a join_chain.
std::vector<const relation*> relations_of(const std::vector<tabla>& tables) {
  std::vector<const relation*> relations;
  for (const tabla& t : tables) relations.push_back(&t.rel());
  return relations;
}

// The joined table's text as the program writes it for `tables`, checked
// first, so that only the rows that reach the result are joined; its rows
// found at most `batch_rows` to a level at a time, where they are found a
// level at a time.
std::string written_join(const std::vector<tabla>& tables, std::size_t batch_rows) {
  join_chain chain(relations_of(tables));
  result<std::unique_ptr<checked_chain>> checked = chain.check();
  EXPECT_TRUE(checked.ok());
  if (!checked.ok()) return std::string();
  checked.value()->prepare_writing(batch_rows);
  string_sink sink;
  block_writer writer(sink);
  EXPECT_TRUE(checked.value()->write_table(writer).ok());
  EXPECT_TRUE(writer.flush().ok());
  return sink.text();
}

std::string written(const tabla& t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

// `tables` as the text of an input file, values separated by bare commas.
// Values that hold a comma, or a row of one empty value, do not read back
// as they were: the tests that use it only hold one way of reading the
// text against another.
std::string input_text(const std::vector<tabla>& tables) {
  std::string text = "Random\n";
  for (const tabla& t : tables) {
    text += t.getname() + "(";
    const attr_list attrs = t.attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      text += (i > 0 ? ", " : "") + attrs[i].first;
      text += attrs[i].second == 0 ? " int" : " char(" + std::to_string(attrs[i].second) + ")";
    }
    text += ")\n";
    for (const std::vector<std::string>& row : rows_of(t)) {
      for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "," : "") + row[i];
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

// The run of `tables` as an input file gives the same bytes and the same
// end whether its first table is held or read again for each pass, its
// joins counted under the program's row limit or under small ones.
void check_first_table_paths(const std::vector<tabla>& tables, int round) {
  const std::string text = input_text(tables);
  for (std::uint64_t limit : {max_rows, std::uint64_t(1), std::uint64_t(4), std::uint64_t(16)}) {
    const run_outcome want = held_run(text, limit);
    for (std::size_t step : {std::size_t(-1), std::size_t(7)}) {
      const run_outcome got = streamed_run(text, step, limit);
      ASSERT_EQ(got.result, want.result) << "round " << round << ", limit " << limit;
      ASSERT_EQ(got.output, want.output) << "round " << round << ", limit " << limit;
    }
  }
}

// Checks `tables` every way the program joins them: the fold of
// tabla::join, and the whole chain at once as it is written, must give what
// folding plain nested loops gives; and the row limit must hold a chain
// whose largest join of the fold has at most as many rows as the limit,
// and refuse it with one fewer.
void check_chain(const std::vector<tabla>& tables, int round) {
  tabla slow = tables[0];
  tabla fast = tables[0];
  std::uint64_t largest = 0;
  for (std::size_t t = 1; t < tables.size(); ++t) {
    slow = nested_loop_join(slow, tables[t]);
    largest = std::max<std::uint64_t>(largest, slow.getsor_num());
    fast.join(tables[t]);
    ASSERT_EQ(fast.getname(), "result");
    ASSERT_EQ(fast.attributes(), slow.attributes()) << "round " << round;
    ASSERT_EQ(fast.getsor_num(), slow.getsor_num()) << "round " << round;
    ASSERT_EQ(rows_of(fast), rows_of(slow)) << "round " << round;
  }
  // Batches of a row or a few: the first table's rows, a key's group and
  // the rows a level multiplies each straddle batches, and levels empty
  // for some rows of a batch meet the others.
  for (std::size_t batch_rows : {level_batch_rows, std::size_t(1), std::size_t(2), std::size_t(3)})
    ASSERT_EQ(written_join(tables, batch_rows), written(slow))
        << "round " << round << ", batches of " << batch_rows;
  ASSERT_TRUE(join_chain(relations_of(tables)).check(largest).ok()) << "round " << round;
  if (largest > 0) {
    ASSERT_FALSE(join_chain(relations_of(tables)).check(largest - 1).ok()) << "round " << round;
  }
  check_first_table_paths(tables, round);
}

// Joins chains of 2 to 5 random tables (see check_chain).
void check_chains(std::mt19937& rng, int rounds, bool large, bool commas,
                  const std::string& tail = "") {
  for (int round = 0; round < rounds; ++round) {
    std::vector<tabla> tables;
    const int count = 2 + static_cast<int>(rng() % 4);
    for (int t = 0; t < count; ++t)
      tables.push_back(random_table(rng, t, large && t < 2, commas, tail));
    check_chain(tables, round);
  }
}

// Random chains of one kind: a seed, how many, and what their values are
// like (see check_chains).
struct chain_kind {
  const char* name;
  std::uint32_t seed;
  int rounds;
  bool large;        // the first two tables of thousands of keys
  bool commas;       // values holding commas
  const char* tail;  // put after values
};

// Named by its name in gtest's messages.
void PrintTo(const chain_kind& k, std::ostream* os) { *os << k.name; }

class RandomChains : public ::testing::TestWithParam<chain_kind> {};

TEST_P(RandomChains, MatchNestedLoops) {
  const chain_kind& k = GetParam();
  std::mt19937 rng(k.seed);
  check_chains(rng, k.rounds, k.large, k.commas, k.tail);
}

INSTANTIATE_TEST_SUITE_P(
    JoinDifferential, RandomChains,
    ::testing::Values(
        chain_kind{"OfShortValues", 20261215, 3000, false, false, ""},
        chain_kind{"WhereValuesHoldCommas", 7, 1000, false, true, ""},
        // Rows long enough that where a part of several runs is in each
        // row is kept when the table is read.
        chain_kind{"WhereRowsAreLong", 31, 1000, false, false, "...long value"},
        // Keys of seven, eight and nine bytes, on either side of the
        // longest a slot holds, meet in one index.
        chain_kind{"WhereValuesAreAboutEightBytes", 8, 1000, false, false, "1234567"},
        chain_kind{"OfTablesOfThousandsOfKeys", 42, 6, true, false, ""}),
    [](const ::testing::TestParamInfo<chain_kind>& info) { return std::string(info.param.name); });

TEST(JoinDifferential, MatchesNestedLoopsOnChainsShapedAsTrees) {
  // Keys from one earlier table, near or far, from two, or none: the rows
  // that reach no joined row are dropped and the joins are counted along
  // every path there is.
  std::mt19937 rng(16);
  for (int round = 0; round < 1500; ++round) {
    std::vector<tabla> tables;
    const int count = 2 + static_cast<int>(rng() % 6);  // 2 to 7 tables
    for (int t = 0; t < count; ++t) tables.push_back(tree_table(rng, t));
    check_chain(tables, round);
  }
}

// The rows of the join `p` whose first table's rows are those of `part`,
// bound and written in room of their own.
std::string written_part(const prepared_join& p, const relation& part, std::size_t batch_rows) {
  first_part f(p, part.row_count());
  f.bind(part);
  join_write_room room(p, batch_rows);
  string_sink sink;
  block_writer writer(sink);
  EXPECT_TRUE(write_rows(p, f, room, writer).ok());
  EXPECT_TRUE(writer.flush().ok());
  return sink.text();
}

// The first `from` rows of `t` (from_start) or the rest, as a table.
tabla rows_apart(const tabla& t, int from, bool from_start) {
  tabla part(t.getname());
  for (const auto& [name, width] : t.attributes()) part.addattr(name, width);
  const row_list rows = rows_of(t);
  for (int r = from_start ? 0 : from; r < (from_start ? from : static_cast<int>(rows.size())); ++r)
    part.addsor(rows[r]);
  return part;
}

TEST(JoinDifferential, PartsJoinedOnThreadsOfTheirOwnGiveTheWholeJoin) {
  // Two threads share one prepared join, each binding its own part of the
  // first table and writing in room of its own: the join is only read, so
  // the two parts' rows, one after the other, are the join's rows.
  std::mt19937 rng(2027);
  for (int round = 0; round < 300; ++round) {
    std::vector<tabla> tables;
    const int count = 2 + static_cast<int>(rng() % 6);
    const bool large = round % 4 == 0;
    for (int t = 0; t < count; ++t)
      tables.push_back(large ? random_table(rng, t, t < 2) : tree_table(rng, t));
    const int rows = tables[0].getsor_num();
    const int cut = rows == 0 ? 0 : static_cast<int>(rng() % (rows + 1));
    const tabla head = rows_apart(tables[0], cut, true), tail = rows_apart(tables[0], cut, false);
    for (std::size_t batch_rows : {level_batch_rows, std::size_t(3)}) {
      const std::string want = written_join(tables, batch_rows);
      join_chain chain(relations_of(tables));
      result<std::unique_ptr<checked_chain>> checked = chain.check();
      ASSERT_TRUE(checked.ok());
      const prepared_join& p = checked.value()->prepared();
      std::string first, second;
      std::thread a([&] { first = written_part(p, head.rel(), batch_rows); });
      std::thread b([&] { second = written_part(p, tail.rel(), batch_rows); });
      a.join();
      b.join();
      const std::string header = want.substr(0, want.find('\n') + 1);
      ASSERT_EQ(header + first + second + "\n", want)
          << "round " << round << ", cut at " << cut << ", batches of " << batch_rows;
    }
  }
}

}  // namespace

}  // namespace natjoin
