// Tables read on a pool of workers, a run of lines at a time: the same
// tables, rows, bytes and end as read a line at a time, however the runs
// and the reads of the source fall.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/pool_on_demand.h"
#include "base/worker_pool.h"
#include "failing_io.h"
#include "io/string_io.h"
#include "text/reader.h"

namespace natjoin {

namespace {

// Gives the bytes of a string a line at a time, each read ending at a line
// feed, and tells how many it has given: as a stream read a line at a time.
class line_at_a_time_source : public byte_source {
 public:
  explicit line_at_a_time_source(std::string text) : text_(std::move(text)) {}

  status read(char* to, std::size_t n, std::size_t& got) override {
    const std::size_t feed = text_.find('\n', pos_);
    const std::size_t line = (feed == std::string::npos ? text_.size() : feed + 1) - pos_;
    got = std::min(n, line);
    std::memcpy(to, text_.data() + pos_, got);
    pos_ += got;
    return status();
  }

  std::size_t given() const { return pos_; }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// All a reading shows of the tables `reader` reads from here on (none
// where `ended` has failed): each table's name, rows (their text and where
// each ends) and whether it ran to the input's end; then how the reading
// ended and how many lines it counted.
std::string tables_read(table_reader& reader, status ended) {
  std::string seen;
  while (ended.ok()) {
    result<std::optional<relation>> table = reader.read();
    if (!table.ok()) {
      ended = table.failure();
      break;
    }
    if (!table.value()) break;
    const relation& t = *table.value();
    seen.append(t.name()).append(": ").append(std::to_string(t.row_count())).append(" rows, ends");
    for (std::size_t r = 0; r < t.row_count(); ++r)
      seen.append(" ").append(std::to_string(t.rows().row_end(r)));
    seen.append("\n").append(t.rows().text());
    seen.append(reader.at_end() ? "[input ends]\n" : "[empty line]\n");
    if (reader.at_end()) break;
  }
  return seen + "status " + std::to_string(static_cast<int>(ended.what())) + " line " +
         std::to_string(ended.line()) + ", " + std::to_string(reader.line_number()) + " lines";
}

std::string reading_of(byte_source& in, pool_on_demand* pool, std::size_t run_bytes) {
  table_reader reader(in, pool, run_bytes);
  std::string title;
  return tables_read(reader, reader.read_title(title));
}

// `rows` rows of `columns` values, every seventh of the wrong width, and
// some values empty.
std::string rows_text(int rows, int columns, const std::string& end = "\n") {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    const int values = r % 7 == 3 ? columns + 1 : r % 7 == 5 ? columns - 1 : columns;
    for (int v = 0; v < values; ++v) {
      if (v > 0) text += ',';
      if ((r + v) % 11 != 0) text += std::to_string(r * 31 + v);
    }
    text += end;
  }
  return text;
}

// `text` with every line feed a CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::vector<std::string> inputs() {
  const std::string big = rows_text(1500, 3), small = rows_text(20, 2);
  const std::string longer(300 << 10, 'w'), long_value(5000, 'v');
  std::vector<std::string> cases = {
      // Tables ended by empty lines, the last one by the input's end.
      "T\nt(a int, b int, c int)\n" + big + "\nu(a int, d int)\n" + small,
      "T\nt(a int, b int, c int)\n" + big + "\nu(a int, d int)\n" + small + "\n",
      // The last line without a line feed; a CR as the very last byte.
      "T\nt(a int, b int, c int)\n" + big + "1,2,3",
      "T\nt(a int, b int, c int)\n" + big + "1,2,3\r",
      // CR LF throughout.
      crlf("T\nt(a int, b int, c int)\n" + big + "\nu(a int, d int)\n" + small + "\n"),
      // Empty tables, and empty lines between tables.
      "T\nt(a int, b int, c int)\n\n\n\nu(a int, d int)\n" + small + "\nv(e int)\n",
      "T\nt(a int, b int, c int)\n" + big + "\n\n\n\r\n\nv(e int)\n\n",
      // Lines longer than a run: one value of thousands of bytes, and rows of
      // hundreds of kilobytes, kept or dropped.
      "T\nt(a char(9), b int)\n" + small + long_value + ",1\n" + big + long_value + ",2\n\n",
      "T\nt(a char(9), b int)\n" + longer + ",1\n" + small + longer + "\n" + longer + ",2\n" +
          small,
      // One column: every line not empty is a row, and a comma drops it.
      "T\nt(a char(9))\n" + rows_text(2000, 1) + " \n\t\n" + rows_text(500, 2),
      // A header that is not one after a large table: its line is the same.
      "T\nt(a int, b int, c int)\n" + big + "\nu(a int, d int\n1,2\n",
  };
  return cases;
}

TEST(RowsOnWorkers, TablesReadOnWorkersAreThoseReadALineAtATime) {
  std::vector<std::unique_ptr<worker_pool>> pools;
  for (std::size_t workers : {2, 3, 8}) pools.push_back(std::make_unique<worker_pool>(workers));
  for (const std::string& input : inputs()) {
    string_source one_source(input);
    const std::string want = reading_of(one_source, nullptr, any_run_size);
    ASSERT_GT(want.size(), 40u);
    for (std::unique_ptr<worker_pool>& pool : pools) {
      pool_on_demand workers(pool, pool->size());
      for (std::size_t run_bytes :
           {std::size_t(1), std::size_t(64), std::size_t(1000), std::size_t(100000), any_run_size}) {
        const std::string what = std::to_string(pool->size()) + " workers, runs of " +
                                 std::to_string(run_bytes) + ", input " + input.substr(0, 40);
        string_source whole(input);
        EXPECT_EQ(reading_of(whole, &workers, run_bytes), want) << what;
        // Seven bytes a read: reads that give less than asked.
        failing_source few(input, nullptr);
        EXPECT_EQ(reading_of(few, &workers, run_bytes), want) << what;
      }
    }
  }
}

// All a first read of an input's first table shows: its name, where its
// rows are, how many, the longest row and line, and its parts cut at
// `part_bytes`; then what is read of the input after it (see reading_of).
std::string skim_of(byte_source& in, pool_on_demand* pool, std::size_t run_bytes,
                    std::size_t part_bytes) {
  table_reader reader(in, pool, run_bytes);
  std::string title;
  if (!reader.read_title(title).ok()) return "no title";
  result<std::optional<table_extent>> skimmed = reader.skim(part_bytes);
  if (!skimmed.ok()) return std::string("status ").append(std::to_string(static_cast<int>(skimmed.failure().what())));
  if (!skimmed.value()) return "none";
  const table_extent& t = *skimmed.value();
  std::string seen = t.header.name();
  for (std::uint64_t n : {t.rows_begin, t.rows_end, t.rows, std::uint64_t(t.longest_row),
                          std::uint64_t(t.longest_line), std::uint64_t(t.most_part_rows),
                          std::uint64_t(t.most_part_text), std::uint64_t(t.parts),
                          reader.line_number(), std::uint64_t(reader.at_end())})
    seen.append(" ").append(std::to_string(n));
  seen += "\n";
  if (!reader.at_end()) seen += tables_read(reader, status());
  return seen;
}

TEST(RowsOnWorkers, FirstTablesMeasuredOnWorkersAreThoseMeasuredALineAtATime) {
  // The first read of a first table read again, in runs on the workers:
  // its rows, their extent and its parts are those of the reading a line
  // at a time, for parts of a byte, of some lines, and of many.
  std::vector<std::unique_ptr<worker_pool>> pools;
  for (std::size_t workers : {2, 3, 8}) pools.push_back(std::make_unique<worker_pool>(workers));
  for (const std::string& input : inputs()) {
    for (std::size_t part_bytes : {std::size_t(1), std::size_t(100), std::size_t(4096)}) {
      string_source one_source(input);
      const std::string want = skim_of(one_source, nullptr, any_run_size, part_bytes);
      ASSERT_GT(want.size(), 20u);
      for (std::unique_ptr<worker_pool>& pool : pools) {
        pool_on_demand workers(pool, pool->size());
        for (std::size_t run_bytes : {std::size_t(1), std::size_t(64), std::size_t(1000),
                                      std::size_t(100000), any_run_size}) {
          const std::string what = std::to_string(pool->size()) + " workers, runs of " +
                                   std::to_string(run_bytes) + ", parts of " +
                                   std::to_string(part_bytes) + ", input " + input.substr(0, 40);
          string_source whole(input);
          EXPECT_EQ(skim_of(whole, &workers, run_bytes, part_bytes), want) << what;
          failing_source few(input, nullptr);
          EXPECT_EQ(skim_of(few, &workers, run_bytes, part_bytes), want) << what;
        }
      }
    }
  }
}

TEST(RowsOnWorkers, ASourceGivingALineAtATimeIsNotReadPastTheTablesEnd) {
  // The first table ends at its empty line; the source has given no byte
  // after it, however large the runs.
  const std::string first = "T\nt(a int, b int, c int)\n" + rows_text(3000, 3) + "\n";
  const std::string input = first + "u(a int)\n1\n";
  std::unique_ptr<worker_pool> pool = std::make_unique<worker_pool>(3);
  pool_on_demand workers(pool, 3);
  for (std::size_t run_bytes : {std::size_t(64), std::size_t(100000), any_run_size}) {
    line_at_a_time_source in(input);
    table_reader reader(in, &workers, run_bytes);
    std::string title;
    ASSERT_EQ(reader.read_title(title), status());
    result<std::optional<relation>> table = reader.read();
    ASSERT_TRUE(table.ok() && table.value());
    EXPECT_GT(table.value()->row_count(), 2000u);
    EXPECT_FALSE(reader.at_end());
    EXPECT_EQ(in.given(), first.size()) << run_bytes;
  }
}

TEST(RowsOnWorkers, AFailedReadInALargeTableIsAFailedRead) {
  // The read fails in the middle of a table read in runs: the reading ends
  // with read_failed, as a line at a time.
  const std::string input = "T\nt(a int, b int, c int)\n" + rows_text(3000, 3);
  std::unique_ptr<worker_pool> pool = std::make_unique<worker_pool>(8);
  pool_on_demand workers(pool, 8);
  for (std::size_t run_bytes : {std::size_t(64), any_run_size}) {
    failing_source in(input, [] { return status::read_failed(); });
    table_reader reader(in, &workers, run_bytes);
    std::string title;
    ASSERT_EQ(reader.read_title(title), status());
    result<std::optional<relation>> table = reader.read();
    EXPECT_EQ(table.failure(), status::read_failed()) << run_bytes;
  }
}

}  // namespace

}  // namespace natjoin
