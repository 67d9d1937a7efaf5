#include "join/slice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "table_builder.h"

namespace natjoin {

namespace {

// Where each row's second value begins, kept for rows whose first values
// grow past what one byte, then two bytes, can tell: every row keeps its
// place as the form widens.
TEST(SliceStarts, KeepsEveryRowsPlaceAsTheyWiden) {
  const std::vector<std::size_t> first_sizes = {1, 7, 253, 254, 300, 1, 65533, 65534, 70000, 2};
  row_list rows;
  for (std::size_t n : first_sizes) rows.push_back({std::string(n, 'k'), "part"});
  const relation t = make_relation("t", {{"k", 0}, {"v", 0}}, rows);
  const row_store& store = t.rows();
  slice_starts starts;
  for (std::size_t r = 0; r < store.size(); ++r) {
    starts.push_back(store, r, store.value(r, 1).data() - store.text().data());
    for (std::size_t k = 0; k <= r; ++k)
      ASSERT_EQ(store.text().substr(starts(store, k), 4), "part")
          << "row " << k << " after row " << r;
  }
}

// Row r's slice as `slice` locates it: each piece with ", " before it
// where it has a separator, as a joined row takes it.
std::string located(const table_slice& slice, const row_store& rows, std::uint32_t r) {
  std::vector<std::string_view> pieces(slice.pieces()), values;
  const std::size_t size = slice.locate(rows, r, pieces.data(), values);
  std::string text;
  std::size_t sum = 0;
  for (std::size_t k = 0; k < slice.pieces(); ++k) {
    if (slice.separators()[k]) text += ", ";
    text += pieces[k];
    sum += pieces[k].size();
  }
  EXPECT_EQ(sum, size);
  return text;
}

TEST(TableSlice, LocatesEveryRowsSliceHeldOrFound) {
  // Columns b, a, c, d of rows short and long (a value of 70,000 bytes is
  // past where a run's place is held), with and without a comma in a value
  // (bounds kept for every value): each way of holding a slice, or of
  // finding it, gives the same text. Values of some bytes each, so that
  // run places cost less than the rows.
  const std::string huge(70000, 'h');
  const struct {
    const char* what;
    std::vector<column_run> runs;
    bool held;  // in the rows of short values
    std::vector<std::string> want;  // of the rows below
  } cases[] = {
      {"one run ending the row", {{2, 3, true}}, true, {", c1-value, d1-value", ", c2-value, d2-value"}},
      {"one run in the middle", {{1, 2, true}}, true, {", a1-value, c1-value", ", a2-value, c2-value"}},
      {"two runs", {{0, 0, false}, {2, 3, true}}, true,
       {"b1-value, c1-value, d1-value", "b2-value, c2-value, d2-value"}},
      {"the whole row as runs", {{0, 3, false}}, true,
       {"b1-value, a1-value, c1-value, d1-value", "b2-value, a2-value, c2-value, d2-value"}},
      {"no runs", {}, false, {"", ""}},
  };
  const attr_list attrs = {{"b", 0}, {"a", 0}, {"c", 0}, {"d", 0}};
  const std::vector<std::string> second = {"b2-value", "a2-value", "c2-value", "d2-value"};
  for (const auto& c : cases) {
    const relation short_rows =
        make_relation("t", attrs, {{"b1-value", "a1-value", "c1-value", "d1-value"}, second});
    const table_slice slice(short_rows.rows(), c.runs);
    EXPECT_EQ(slice.held(), c.held) << c.what;
    for (std::uint32_t r = 0; r < 2; ++r)
      EXPECT_EQ(located(slice, short_rows.rows(), r), c.want[r]) << c.what << ", row " << r;

    // The same slices where a value is too long for places, or holds a
    // comma: found in the text each time, or through the bounds.
    for (const std::string& odd : {huge, std::string("x,y")}) {
      const relation rows = make_relation("t", attrs, {{odd, "a1-value", "c1-value", "d1-value"}, second});
      const table_slice found(rows.rows(), c.runs);
      EXPECT_EQ(located(found, rows.rows(), 1), c.want[1]) << c.what << ", beside " << odd.size();
      std::string first = c.want[0];
      if (const std::size_t b = first.find("b1-value"); b != std::string::npos) first.replace(b, 8, odd);
      EXPECT_EQ(located(found, rows.rows(), 0), first) << c.what << ", " << odd.size();
    }
  }
  // The first table's slice is its whole row, one piece without a
  // separator.
  const relation first = make_relation("f", {{"x", 0}, {"y", 0}}, {{"1", "2"}});
  const table_slice whole = table_slice::whole_row();
  EXPECT_EQ(whole.pieces(), 1u);
  EXPECT_EQ(located(whole, first.rows(), 0), "1, 2");
}


TEST(TableSlice, MadeOnWorkersAsOnOneThread) {
  // Slices of tables of several stretches of rows made on 4 workers: the
  // same form, and every row's slice where one thread finds it, for starts
  // held in one byte, two (a value of 300 bytes before a row's slice), or
  // as offsets (one of 70,000), for run places held, and for places that
  // a run too far into a row (70,000 bytes into it) leaves to be found.
  const std::size_t n = 3 * 65536 + 17;
  const std::string huge(70000, 'h');
  const struct {
    const char* what;
    std::size_t odd_row;
    std::string odd_value;  // value 0 of row odd_row
    std::vector<column_run> runs;
    slice_form form;
  } cases[] = {
      {"starts in one byte", 0, "k", {{1, 2, true}}, slice_form::from_start},
      {"starts in two bytes", n - 5, std::string(300, 'k'), {{1, 2, true}}, slice_form::from_start},
      {"starts as offsets", 70000, huge, {{1, 2, true}}, slice_form::from_start},
      {"places held", 3, "k", {{0, 0, false}, {2, 2, true}}, slice_form::placed},
      {"places too far", 140000, huge, {{0, 0, false}, {2, 2, true}}, slice_form::found},
  };
  worker_pool pool(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    row_list rows;
    for (std::size_t r = 0; r < n; ++r)
      rows.push_back({r == c.odd_row ? c.odd_value : "key-" + std::to_string(r % 977),
                      "value-" + std::to_string(r), "more-" + std::to_string(r * 7)});
    const relation t = make_relation("t", {{"k", 0}, {"v", 0}, {"w", 0}}, rows);
    const table_slice one(t.rows(), c.runs), many(t.rows(), c.runs, &pool);
    EXPECT_EQ(one.form(), c.form);
    EXPECT_EQ(many.form(), c.form);
    ASSERT_EQ(many.pieces(), one.pieces());
    for (std::size_t r : {std::size_t(0), c.odd_row, c.odd_row + 1, n - 1}) {
      const std::string value = ", value-" + std::to_string(r);
      const std::string more = ", more-" + std::to_string(r * 7);
      const std::string key = r == c.odd_row ? c.odd_value : "key-" + std::to_string(r % 977);
      EXPECT_EQ(located(many, t.rows(), static_cast<std::uint32_t>(r)),
                c.runs.size() == 1 ? value + more : key + more)
          << "row " << r;
    }
    // Every row's pieces are its runs' values where they are in its text,
    // for both.
    std::vector<std::string_view> got(many.pieces()), values;
    for (std::uint32_t r = 0; r < n; ++r) {
      for (const table_slice* slice : {&one, &many}) {
        const std::size_t size = slice->locate(t.rows(), r, got.data(), values);
        std::size_t want_size = 0;
        for (std::size_t k = 0; k < c.runs.size(); ++k) {
          const std::string_view want = t.rows().values(r, c.runs[k].first, c.runs[k].last);
          ASSERT_TRUE(got[k].data() == want.data() && got[k].size() == want.size())
              << "row " << r << ", piece " << k << (slice == &one ? ", one thread" : ", workers");
          want_size += want.size();
        }
        ASSERT_EQ(size, want_size) << "row " << r;
      }
    }
  }
}

}  // namespace

}  // namespace natjoin
