#include "join/key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/pod_array.h"
#include "base/worker_pool.h"
#include "table_builder.h"

namespace natjoin {

namespace {

using row_numbers = std::vector<std::uint32_t>;

// A fixed hash key: the same groups, slots and collisions at every run.
const key_hasher hasher(0x0123456789abcdefULL, 0xfedcba9876543210ULL);

// A table of `width` columns c0, c1, ... holding `rows`.
relation table(std::size_t width, const row_list& rows) {
  attr_list attrs;
  for (std::size_t c = 0; c < width; ++c)
    attrs.emplace_back(std::string("c").append(std::to_string(c)), 0);
  return make_relation("t", attrs, rows);
}

// A key to look up, its values each followed by the 8 bytes that find may
// read past their start.
class probe {
 public:
  explicit probe(std::vector<std::string> values) : text_(std::move(values)) {
    for (std::string& v : text_) {
      const std::size_t n = v.size();
      v.append(8, '\0');
      key_.emplace_back(v.data(), n);
    }
  }
  const std::string_view* key() const { return key_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<std::string_view> key_;
};

std::uint32_t find(const key_index& index, std::vector<std::string> key) {
  return index.find(probe(std::move(key)).key());
}

// The rows of group `g`, or {} for none.
row_numbers rows_of_group(const key_index& index, std::uint32_t g) {
  if (g == key_index::none) return {};
  row_numbers rows;
  index.for_rows_of_group(g, [&](std::uint32_t r) { rows.push_back(r); });
  return rows;
}

// The rows of the group whose key is `key`, or {} if there is none.
row_numbers rows_of_key(const key_index& index, std::vector<std::string> key) {
  return rows_of_group(index, find(index, std::move(key)));
}

TEST(KeyIndex, ListsEachKeysRowsTogetherInAscendingOrder) {
  // Short keys, held in the slots, a long one and an empty one, each of
  // them on rows apart.
  const std::string long_key = "longer than seven";
  const relation t =
      table(1, {{"b"}, {"a"}, {"b"}, {""}, {long_key}, {"a"}, {"b"}, {""}, {long_key}});
  const key_index index(t.rows(), {0}, hasher);
  EXPECT_EQ(index.width(), 1u);
  EXPECT_EQ(index.groups(), 4u);
  EXPECT_EQ(index.table_rows(), 9u);
  EXPECT_EQ(index.indexed_rows(), 9u);
  EXPECT_EQ(index.largest_group(), 3u);
  EXPECT_FALSE(index.has_empty_group());
  EXPECT_EQ(rows_of_key(index, {"b"}), (row_numbers{0, 2, 6}));
  EXPECT_EQ(rows_of_key(index, {"a"}), (row_numbers{1, 5}));
  EXPECT_EQ(rows_of_key(index, {""}), (row_numbers{3, 7}));
  EXPECT_EQ(rows_of_key(index, {long_key}), (row_numbers{4, 8}));
  const std::uint32_t b = find(index, {"b"});
  ASSERT_NE(b, key_index::none);
  EXPECT_EQ(index.group_size(b), 3u);
  // Near misses: a prefix, a longer value, a blank, one byte off.
  for (const char* missing : {"c", "bb", "b ", " ", "longer than seve", "longer than seven!",
                              "longer than sevem"})
    EXPECT_EQ(find(index, {missing}), key_index::none) << '"' << missing << '"';
}

TEST(KeyIndex, KeysOfEightBytesAreToldFromShorterOnes) {
  // Eight bytes ending in a byte from 9 to 127 are kept in their slot as
  // they are; any other eight, in the text: "1234567\x08" would otherwise
  // be the slot word of "1234567", whose length plus one is 8.
  const std::vector<std::string> keys = {"12345678", "1234567", std::string("1234567\x08"),
                                         "1234567\x7f", "1234567\x80", "12345679",
                                         std::string("\0\0\0\0\0\0\0\x09", 8)};
  row_list rows;
  for (int round = 0; round < 2; ++round)
    for (const std::string& k : keys) rows.push_back({k});
  const relation t = table(1, rows);
  const key_index index(t.rows(), {0}, hasher);
  EXPECT_EQ(index.groups(), keys.size());
  for (std::uint32_t k = 0; k < keys.size(); ++k)
    EXPECT_EQ(rows_of_key(index, {keys[k]}), (row_numbers{k, k + std::uint32_t(keys.size())}))
        << "key " << k;
  for (const char* missing : {"12345670", "123456789", "2345678", "\x09"})
    EXPECT_EQ(find(index, {missing}), key_index::none) << '"' << missing << '"';
}

TEST(KeyIndex, KeysOfSeveralColumnsDifferInAnyOneOfThem) {
  // Keys of two values beside a column not in the key. Rows 0 and 1 have
  // the same bytes in their keys, split differently; so do 3 and 4. Keyed
  // on columns 0 and 2, or on columns 1 and 2, one stretch of the row.
  const row_list keys_and_other = {{"ab", "c", "1"},
                                   {"a", "bc", "2"},
                                   {"ab", "c", "3"},   // row 0's key: the other column differs
                                   {"", "abc", "4"},
                                   {"abc", "", "5"},
                                   {"ab", "d", "6"},   // row 0's key but for its second value
                                   {"", "", "7"},
                                   {"", "", "8"}};
  for (const bool stretch : {false, true}) {
    row_list rows;
    for (const auto& r : keys_and_other)
      rows.push_back(stretch ? std::vector<std::string>{r[2], r[0], r[1]}
                             : std::vector<std::string>{r[0], r[2], r[1]});
    const relation t = table(3, rows);
    const key_index index(t.rows(), stretch ? std::vector<std::uint32_t>{1, 2}
                                            : std::vector<std::uint32_t>{0, 2},
                          hasher);
    EXPECT_EQ(index.width(), 2u);
    EXPECT_EQ(index.groups(), 6u) << stretch;
    EXPECT_EQ(rows_of_key(index, {"ab", "c"}), (row_numbers{0, 2})) << stretch;
    EXPECT_EQ(rows_of_key(index, {"a", "bc"}), (row_numbers{1})) << stretch;
    EXPECT_EQ(rows_of_key(index, {"", "abc"}), (row_numbers{3})) << stretch;
    EXPECT_EQ(rows_of_key(index, {"abc", ""}), (row_numbers{4})) << stretch;
    EXPECT_EQ(rows_of_key(index, {"ab", "d"}), (row_numbers{5})) << stretch;
    EXPECT_EQ(rows_of_key(index, {"", ""}), (row_numbers{6, 7})) << stretch;
    EXPECT_EQ(find(index, {"c", "ab"}), key_index::none);
    EXPECT_EQ(find(index, {"abc", "abc"}), key_index::none);
  }
  const relation t = table(3, {{"ab", "1", "c"},
                               {"a", "2", "bc"},
                               {"ab", "3", "c"},
                               {"", "4", "abc"},
                               {"abc", "5", ""},
                               {"ab", "6", "d"},
                               {"", "7", ""},
                               {"", "8", ""}});
  const key_index index(t.rows(), {0, 2}, hasher);

  // Looked up from the rows of another table whose columns hold the key
  // the other way round: (column 1, column 0).
  const relation other = table(2, {{"c", "ab"},
                                   {"bc", "ab"},  // none
                                   {"", ""},
                                   {"abc", ""},
                                   {"d", "ab"},
                                   {"c", "abc"}});  // none
  pod_array<std::uint32_t> groups;
  groups.push_back(77);  // appended to, not replaced
  EXPECT_EQ(index.find_rows(other.rows(), {1, 0}, groups), 2u);
  ASSERT_EQ(groups.size(), 7u);
  EXPECT_EQ(groups[0], 77u);
  // Each lookup's group, by the rows of t that hold its key.
  const row_numbers expected[] = {{0, 2}, {}, {6, 7}, {3}, {5}, {}};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(groups[k + 1] == key_index::none, expected[k].empty()) << "lookup " << k;
    EXPECT_EQ(rows_of_group(index, groups[k + 1]), expected[k]) << "lookup " << k;
  }
}

// The first two keys of make(0), make(1), ... whose hashes agree in their
// low 32 bits: the bits that place a key in the index's slots and that a
// slot keeps of it, so that only the keys themselves tell the two apart.
std::pair<std::vector<std::string>, std::vector<std::string>> colliding_keys(
    const std::function<std::vector<std::string>(std::uint32_t)>& make) {
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  for (std::uint32_t i = 0;; ++i) {
    const std::vector<std::string> key = make(i);
    const std::vector<std::string_view> views(key.begin(), key.end());
    const auto low = static_cast<std::uint32_t>(hasher(views.data(), views.size()));
    const auto [at, fresh] = seen.emplace(low, i);
    if (!fresh) return {make(at->second), key};
  }
}

TEST(KeyIndex, KeysWhoseHashesCollideStayApart) {
  using key = std::vector<std::string>;
  const auto number = [](const char* before, std::uint32_t i) {
    return std::string(before).append(std::to_string(i));
  };
  const std::vector<std::pair<const char*, std::function<key(std::uint32_t)>>> shapes = {
      {"short", [&](std::uint32_t i) { return key{number("s", i)}; }},
      {"long", [&](std::uint32_t i) { return key{number("a long key ", i)}; }},
      {"first of two", [&](std::uint32_t i) { return key{number("", i), "same"}; }},
      {"second of two", [&](std::uint32_t i) { return key{"same", number("", i)}; }},
      // A comma in a value: the rows keep their values' bounds, and the
      // keys are kept apart from them.
      {"with a comma", [&](std::uint32_t i) { return key{number("a, long key ", i)}; }}};
  for (const auto& [shape, make] : shapes) {
    const auto [a, b] = colliding_keys(make);
    ASSERT_NE(a, b);
    // Short keys are told apart in their slots, by their short form.
    if (std::string_view(shape) == "short") {
      ASSERT_TRUE(a[0].size() <= 7 && b[0].size() <= 7);
    }
    // Both in one index: two groups, each with its own rows.
    const relation both = table(a.size(), {a, b, b, a});
    std::vector<std::uint32_t> columns;
    for (std::uint32_t c = 0; c < a.size(); ++c) columns.push_back(c);
    const key_index index(both.rows(), columns, hasher);
    EXPECT_EQ(index.groups(), 2u) << shape;
    EXPECT_EQ(rows_of_key(index, a), (row_numbers{0, 3})) << shape;
    EXPECT_EQ(rows_of_key(index, b), (row_numbers{1, 2})) << shape;
    // One without the other: the other is not found in its place.
    const relation only_a = table(a.size(), {a});
    const key_index index_a(only_a.rows(), columns, hasher);
    EXPECT_EQ(find(index_a, b), key_index::none) << shape;
    EXPECT_EQ(find(index_a, a), 0u) << shape;
  }
}

TEST(KeyIndex, FindsEveryKeyAfterGrowing) {
  // 5,000 keys where one was expected: the slots, four at first, grow
  // eleven times. Row r has key r % 5,000, and one more row has key 0, so
  // that key 0 has five rows and every other key four. Keys of one and of
  // two values; of one value, short ones (in the slots) and long ones
  // alternate.
  constexpr std::uint32_t keys = 5000;
  const auto key = [](std::uint32_t k, std::size_t width) {
    const char* before = k % 2 == 0 ? "" : "a key of more bytes ";
    std::string first = std::string(before).append(std::to_string(k));
    if (width == 1) return std::vector<std::string>{first};
    return std::vector<std::string>{first, std::to_string(k % 3)};
  };
  for (std::size_t width : {1, 2}) {
    row_list rows;
    for (std::uint32_t r = 0; r < 4 * keys + 1; ++r) rows.push_back(key(r % keys, width));
    const relation t = table(width, rows);
    std::vector<std::uint32_t> columns;
    for (std::uint32_t c = 0; c < width; ++c) columns.push_back(c);
    const key_index index(t.rows(), columns, hasher, nullptr, 1);
    EXPECT_EQ(index.groups(), keys) << width;
    EXPECT_EQ(index.slots(), key_index::slots_for(1) << 11) << width;
    EXPECT_EQ(index.largest_group(), 5u) << width;
    EXPECT_EQ(rows_of_key(index, key(0, width)),
              (row_numbers{0, keys, 2 * keys, 3 * keys, 4 * keys}));
    for (std::uint32_t k = 1; k < keys; ++k)
      ASSERT_EQ(rows_of_key(index, key(k, width)),
                (row_numbers{k, k + keys, k + 2 * keys, k + 3 * keys}))
          << "key " << k << " of width " << width;
    // Looked up a row at a time, batches and a short last one: keys 0 ..
    // 5,002, of which the last three are none.
    row_list lookups;
    for (std::uint32_t k = 0; k < keys + 3; ++k) lookups.push_back(key(k, width));
    const relation l = table(width, lookups);
    pod_array<std::uint32_t> groups;
    EXPECT_EQ(index.find_rows(l.rows(), columns, groups), 3u) << width;
    ASSERT_EQ(groups.size(), keys + 3);
    for (std::uint32_t k = 0; k < keys + 3; ++k) {
      row_numbers expected;
      if (k < keys) expected = {k, k + keys, k + 2 * keys, k + 3 * keys};
      if (k == 0) expected.push_back(4 * keys);
      ASSERT_EQ(groups[k] == key_index::none, k >= keys) << "key " << k << " of width " << width;
      ASSERT_EQ(rows_of_group(index, groups[k]), expected) << "key " << k << " of width " << width;
    }
  }
}

TEST(KeyIndex, FindsEveryKeyAfterGrowingWithSlotsCrowdedAtTheEnd) {
  // Forty keys placed in the last eight of the places made for 768 keys,
  // so that their run of slots goes past the last place into the tail;
  // then enough others to double the places three times. At each doubling
  // the keys of that run move, some past the new last place again. Of one
  // value, short and long.
  const std::size_t first_slots = key_index::slots_for(768);
  for (const char* before : {"k", "a long key "}) {
    const auto key = [&](std::uint32_t i) { return std::string(before).append(std::to_string(i)); };
    const auto slot_of = [&](const std::string& k) {
      const std::string_view v(k);
      return ((hasher(&v, 1) & 0xFFFFFFFF) * first_slots) >> 32;
    };
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; keys.size() < 40; ++i)
      if (slot_of(key(i)) >= first_slots - 8) keys.push_back(key(i));
    for (std::uint32_t i = 0; keys.size() < 5000; ++i)
      if (slot_of(key(i)) < first_slots - 8) keys.push_back(key(i));
    row_list rows;
    for (const std::string& k : keys) rows.push_back({k});
    rows.push_back({keys[3]});  // a second row of one crowded key
    const relation t = table(1, rows);
    const key_index index(t.rows(), {0}, hasher, nullptr, 768);
    ASSERT_EQ(index.groups(), keys.size()) << before;
    ASSERT_EQ(index.slots(), first_slots << 3) << before;
    for (std::uint32_t r = 0; r < keys.size(); ++r) {
      const row_numbers expected = r == 3 ? row_numbers{3, std::uint32_t(keys.size())} : row_numbers{r};
      ASSERT_EQ(rows_of_key(index, {keys[r]}), expected) << before << " key " << keys[r];
    }
    EXPECT_EQ(find(index, {std::string(before).append("none")}), key_index::none);
  }
}

TEST(KeyIndex, KeysPlacedPastWhatTheTailHoldsMakeTheSlotsGrow) {
  // 1,100 keys placed in the last eight of the places made for 3,072 keys:
  // their run fills the tail after the places, a thousand or so slots,
  // long before the table is four fifths full; it grows, and every key is
  // found, as are none of those it lacks.
  const std::size_t places = key_index::slots_for(3072);
  const auto key = [](std::uint32_t i) { return std::string("k").append(std::to_string(i)); };
  const auto place_of = [&](const std::string& k) {
    const std::string_view v(k);
    return ((hasher(&v, 1) & 0xFFFFFFFF) * places) >> 32;
  };
  row_list rows;
  std::vector<std::string> absent;
  for (std::uint32_t i = 0; rows.size() < 1100; ++i)
    (place_of(key(i)) >= places - 8 ? rows.push_back({key(i)}) : absent.push_back(key(i)));
  const relation t = table(1, rows);
  const key_index index(t.rows(), {0}, hasher, nullptr, 3072);
  ASSERT_EQ(index.groups(), rows.size());
  EXPECT_GT(index.slots(), places);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    ASSERT_EQ(rows_of_key(index, rows[r]), row_numbers{r}) << rows[r][0];
  for (std::size_t i = 0; i < absent.size(); i += 97)
    ASSERT_EQ(find(index, {absent[i]}), key_index::none) << absent[i];
}

TEST(KeyIndex, SlotsAreMadeForTheKeysNotForTheRows) {
  // The slots are made for the keys the rows are estimated to hold, once:
  // as many as the keys need, give or take the estimate's error and its
  // margin, never more than the rows need; on one thread (the keys of rows
  // drawn at random) and in partitions (of every row). The rows in turn,
  // a key at a time, and shuffled. Keys of one value in the slots, of one
  // long value and of two.
  const std::size_t n = key_index::rows_to_partition + 1000;
  worker_pool pool(4);
  std::mt19937 rng(7);
  for (std::size_t rows_a_key : {std::size_t(1), std::size_t(3), std::size_t(40), n}) {
    const std::size_t keys = (n + rows_a_key - 1) / rows_a_key;
    std::vector<std::size_t> in_turn(n), key_at_a_time(n);
    for (std::size_t r = 0; r < n; ++r) {
      in_turn[r] = r % keys;
      key_at_a_time[r] = r / rows_a_key;
    }
    std::vector<std::size_t> shuffled = in_turn;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const auto& [order, key_of_row] :
         {std::pair{"in turn", &in_turn}, {"a key at a time", &key_at_a_time}, {"shuffled", &shuffled}}) {
      for (std::size_t width : {1, 2}) {
        for (const char* before : {"", "a key longer than eight bytes "}) {
          row_list rows;
          for (std::size_t r = 0; r < n; ++r) {
            const std::size_t k = (*key_of_row)[r];
            std::vector<std::string> row{std::string(before).append(std::to_string(k * 7919))};
            if (width == 2) row.push_back(std::to_string(k % 5));
            rows.push_back(row);
          }
          const relation t = table(width, rows);
          const std::vector<std::uint32_t> columns = width == 1 ? std::vector<std::uint32_t>{0}
                                                                : std::vector<std::uint32_t>{0, 1};
          for (worker_pool* on : {static_cast<worker_pool*>(nullptr), &pool}) {
            SCOPED_TRACE(testing::Message() << rows_a_key << " rows a key " << order << ", width "
                                            << width << ", " << before
                                            << (on ? ", partitions" : ", one thread"));
            const key_index index(t.rows(), columns, hasher, on);
            ASSERT_EQ(index.groups(), keys);
            EXPECT_GE(index.slots(), key_index::slots_for(keys));
            // Each of up to 64 partitions rounds its own slots up.
            EXPECT_LE(index.slots(),
                      key_index::slots_for(std::min(n, keys + keys / 8 + 64 * 64)) + 64 * 4);
            pod_array<std::uint32_t> groups;
            ASSERT_EQ(index.find_rows(t.rows(), columns, groups), 0u);
            std::vector<std::uint32_t> group_of_key(keys, key_index::none);
            for (std::size_t r = 0; r < n; ++r) {
              std::uint32_t& g = group_of_key[(*key_of_row)[r]];
              if (g == key_index::none) g = groups[r];
              ASSERT_EQ(groups[r], g) << "row " << r;
            }
          }
        }
      }
    }
  }
}

TEST(KeyIndex, AKeyRepeatedNowAndThenGroupsItsRowsAsAnyOther) {
  // One row in twenty repeats the key of a row before it: the keys are
  // estimated nearly as many as the rows, and only the repeating rows'
  // groups are kept while the slots are filled. The groups, their lists
  // and the largest are those of a build told to expect few keys, which
  // keeps every row's group; on a table counted whole and on one whose
  // keys are drawn.
  for (std::size_t n : {std::size_t(5000), key_index::rows_to_partition + 1000}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(11);
    row_list rows;
    for (std::size_t r = 0; r < n; ++r)
      rows.push_back({std::to_string(r % 20 == 19 ? rng() % r : r)});
    const relation t = table(1, rows);
    const key_index estimated(t.rows(), {0}, hasher);
    const key_index told(t.rows(), {0}, hasher, nullptr, 16);
    ASSERT_FALSE(estimated.one_row_each());
    ASSERT_EQ(estimated.groups(), told.groups());
    EXPECT_EQ(estimated.largest_group(), told.largest_group());
    for (std::uint32_t g = 0; g < told.groups(); ++g)
      ASSERT_EQ(rows_of_group(estimated, g), rows_of_group(told, g)) << "group " << g;
  }
}

TEST(KeyIndex, WithoutDeadRowsDropsRowsAndKeepsTheGroups) {
  // Key a on rows 0, 2, 4; b on 1, 5; c on 3.
  const relation t = table(1, {{"a"}, {"b"}, {"a"}, {"c"}, {"a"}, {"b"}});
  const struct {
    std::vector<std::uint8_t> live;
    row_numbers a, b, c;
    std::uint32_t largest;
    bool has_empty;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1}, {0, 2, 4}, {1, 5}, {3}, 3, false},
      {{1, 1, 0, 1, 1, 0}, {0, 4}, {1}, {3}, 2, false},
      {{1, 0, 0, 1, 1, 0}, {0, 4}, {}, {3}, 2, true},  // b, in the middle, empty
      {{0, 1, 0, 0, 0, 1}, {}, {1, 5}, {}, 2, true},
      {{0, 0, 0, 0, 0, 0}, {}, {}, {}, 0, true},
  };
  for (const auto& c : cases) {
    key_index whole(t.rows(), {0}, hasher);
    const std::uint32_t a = find(whole, {"a"}), b = find(whole, {"b"}), cg = find(whole, {"c"});
    ASSERT_TRUE(a != key_index::none && b != key_index::none && cg != key_index::none);
    const key_index index = std::move(whole).without_dead_rows(c.live.data());
    const std::size_t kept = c.a.size() + c.b.size() + c.c.size();
    EXPECT_EQ(rows_of_key(index, {"a"}), c.a) << kept;
    EXPECT_EQ(rows_of_key(index, {"b"}), c.b) << kept;
    EXPECT_EQ(rows_of_key(index, {"c"}), c.c) << kept;
    EXPECT_EQ(find(index, {"a"}), a);
    EXPECT_EQ(find(index, {"b"}), b);
    EXPECT_EQ(find(index, {"c"}), cg);
    EXPECT_EQ(index.group_size(b), c.b.size());
    EXPECT_EQ(index.groups(), 3u);
    EXPECT_EQ(index.table_rows(), 6u);
    EXPECT_EQ(index.indexed_rows(), kept);
    EXPECT_EQ(index.largest_group(), c.largest) << kept;
    EXPECT_EQ(index.has_empty_group(), c.has_empty) << kept;
  }
}

TEST(KeyIndex, AUniqueKeyHasEachRowAsItsGroupUntilRowsAreDropped) {
  // Every key once: group g is row g, with no arrays a group, until a row
  // is dropped and the groups are listed as for any key.
  const relation t = table(1, {{"p"}, {"q"}, {"r"}, {"s"}});
  const struct {
    std::vector<std::uint8_t> live;
    std::vector<row_numbers> rows;  // of p, q, r, s
    bool one_each, has_empty;
  } cases[] = {
      {{1, 1, 1, 1}, {{0}, {1}, {2}, {3}}, true, false},
      {{1, 0, 1, 1}, {{0}, {}, {2}, {3}}, false, true},
      {{1, 1, 1, 0}, {{0}, {1}, {2}, {}}, false, true},
      {{0, 0, 0, 0}, {{}, {}, {}, {}}, false, true},
  };
  for (const auto& c : cases) {
    key_index whole(t.rows(), {0}, hasher);
    EXPECT_TRUE(whole.one_row_each());
    EXPECT_EQ(whole.largest_group(), 1u);
    const char* keys[] = {"p", "q", "r", "s"};
    for (std::uint32_t r = 0; r < 4; ++r) {
      EXPECT_EQ(find(whole, {keys[r]}), r);
      EXPECT_EQ(whole.group_size(r), 1u);
    }
    const key_index index = std::move(whole).without_dead_rows(c.live.data());
    EXPECT_EQ(index.one_row_each(), c.one_each);
    EXPECT_EQ(index.has_empty_group(), c.has_empty);
    EXPECT_EQ(index.groups(), 4u);
    for (std::uint32_t r = 0; r < 4; ++r) {
      EXPECT_EQ(find(index, {keys[r]}), r);
      EXPECT_EQ(rows_of_key(index, {keys[r]}), c.rows[r]) << keys[r];
      EXPECT_EQ(index.group_size(r), c.rows[r].size()) << keys[r];
    }
  }
  // A key repeated anywhere, even at the end, makes groups of their own.
  const relation twice = table(1, {{"p"}, {"q"}, {"p"}});
  const key_index index(twice.rows(), {0}, hasher);
  EXPECT_FALSE(index.one_row_each());
  EXPECT_EQ(rows_of_key(index, {"p"}), (row_numbers{0, 2}));
  EXPECT_EQ(rows_of_key(index, {"q"}), (row_numbers{1}));
}

// The groups of `index` as a counting sort of its rows by the group each
// row's key finds makes them: each group's rows, ascending.
std::vector<row_numbers> sorted_by_group(const key_index& index,
                                         const pod_array<std::uint32_t>& group_of_row) {
  std::vector<row_numbers> lists(index.groups());
  for (std::uint32_t r = 0; r < group_of_row.size(); ++r) lists[group_of_row[r]].push_back(r);
  return lists;
}

TEST(KeyIndex, APartitionedBuildIsTheBuildOfOneThread) {
  // Tables past rows_to_partition, built on pools of 4 and 8 workers in
  // partitions, each partition's groups listed on a worker of its own, and
  // built on one thread: the same groups, of the same rows, listed as a
  // counting sort of the rows lists them, with the same largest group;
  // where every row is a group of its own, group g is row g in both. Group
  // numbers follow the partitions, the same at every build on the same
  // pool, whichever worker takes what.
  const std::size_t n = key_index::rows_to_partition + 3001;
  std::mt19937 rng(2024);
  auto shuffled = [&](std::vector<std::string> keys) {
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
  };
  // Groups of every size from 1 to 400 and one of 5,000, among keys found
  // once, in any order.
  std::vector<std::string> varied;
  for (int size = 1; size <= 400; ++size)
    for (int k = 0; k < size; ++k) varied.push_back(std::to_string(size * 1000));
  for (int k = 0; k < 5000; ++k) varied.push_back("heavy");
  for (int u = 0; varied.size() < n; ++u) varied.push_back(std::to_string(u * 1000 + 1));
  varied = shuffled(std::move(varied));
  std::vector<std::string> distinct, repeated_long, one_key(n, "7");
  for (std::size_t r = 0; r < n; ++r) {
    distinct.push_back(std::to_string(r * 7 + 3));
    repeated_long.push_back("a value longer than eight bytes " + std::to_string(r * r % 30011));
  }
  distinct = shuffled(std::move(distinct));
  const struct {
    const char* what;
    relation rows;
    std::vector<std::uint32_t> columns;
    bool one_each;
  } cases[] = {
      {"groups of varied sizes", table(1, [&] {
         row_list rows;
         for (const std::string& k : varied) rows.push_back({k});
         return rows;
       }()),
       {0}, false},
      {"every key distinct", table(1, [&] {
         row_list rows;
         for (const std::string& k : distinct) rows.push_back({k});
         return rows;
       }()),
       {0}, true},
      {"one key for every row", table(1, [&] {
         row_list rows;
         for (const std::string& k : one_key) rows.push_back({k});
         return rows;
       }()),
       {0}, false},
      // Partitions of a few rows, less than a batch or a few batches of
      // them, their walks ended early; the others empty or all but full.
      {"a few small groups beside one large", table(1, [&] {
         std::vector<std::string> keys;
         for (int size : {1, 5, 31, 32, 33, 40, 64, 70, 100})
           for (int k = 0; k < size; ++k) keys.push_back("small " + std::to_string(size));
         keys.resize(n, "7");
         row_list rows;
         for (const std::string& k : shuffled(std::move(keys))) rows.push_back({k});
         return rows;
       }()),
       {0}, false},
      // Long keys kept where they are in the rows; keys of two columns
      // that are not a stretch of the row, and keys holding commas, kept
      // in each partition's key text.
      {"long keys of one column", table(2, [&] {
         row_list rows;
         for (std::size_t r = 0; r < n; ++r) rows.push_back({repeated_long[r], std::to_string(r)});
         return rows;
       }()),
       {0}, false},
      {"keys of two columns apart", table(3, [&] {
         row_list rows;
         for (std::size_t r = 0; r < n; ++r)
           rows.push_back({varied[r], std::to_string(r), distinct[r].substr(0, 2)});
         return rows;
       }()),
       {2, 0}, false},
      {"keys holding commas", table(2, [&] {
         row_list rows;
         for (std::size_t r = 0; r < n; ++r) rows.push_back({std::to_string(r), "k," + varied[r]});
         return rows;
       }()),
       {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const row_store& rows = c.rows.rows();
    ASSERT_EQ(rows.size(), n);
    key_index one(rows, c.columns, hasher);
    pod_array<std::uint32_t> groups_one;
    ASSERT_EQ(one.find_rows(rows, c.columns, groups_one), 0u);
    ASSERT_EQ(one.one_row_each(), c.one_each);
    for (std::size_t workers : {std::size_t(4), std::size_t(8)}) {
      SCOPED_TRACE(workers);
      worker_pool pool(workers);
      ASSERT_TRUE(key_index::builds_in_partitions(&pool, n));
      key_index many(rows, c.columns, hasher, &pool);
      EXPECT_EQ(many.groups(), one.groups());
      EXPECT_EQ(many.table_rows(), n);
      EXPECT_EQ(many.indexed_rows(), n);
      EXPECT_EQ(many.largest_group(), one.largest_group());
      EXPECT_EQ(many.one_row_each(), one.one_row_each());
      EXPECT_FALSE(many.has_empty_group());
      pod_array<std::uint32_t> groups_many;
      ASSERT_EQ(many.find_rows(rows, c.columns, groups_many), 0u);
      // Each group's list is the counting sort's.
      const std::vector<row_numbers> want = sorted_by_group(many, groups_many);
      for (std::uint32_t g = 0; g < many.groups(); ++g) {
        ASSERT_EQ(rows_of_group(many, g), want[g]) << "group " << g;
        ASSERT_EQ(many.group_size(g), want[g].size()) << "group " << g;
      }
      // The groups of one thread, one for one.
      std::vector<std::uint32_t> to_many(one.groups(), key_index::none);
      std::vector<bool> taken(many.groups());
      for (std::uint32_t r = 0; r < n; ++r) {
        std::uint32_t& g = to_many[groups_one[r]];
        if (g == key_index::none) {
          g = groups_many[r];
          ASSERT_FALSE(taken[g]) << "row " << r;
          taken[g] = true;
        }
        ASSERT_EQ(groups_many[r], g) << "row " << r;
        if (one.one_row_each()) {
          ASSERT_EQ(groups_many[r], r);
        }
      }
      for (std::uint32_t g = 0; g < one.groups(); ++g)
        ASSERT_EQ(rows_of_group(many, to_many[g]), rows_of_group(one, g)) << "group " << g;
      EXPECT_EQ(find(many, std::vector<std::string>(c.columns.size(), "absent")), key_index::none);
      // The same groups, numbered the same, at another build on the pool.
      const key_index again(rows, c.columns, hasher, &pool);
      pod_array<std::uint32_t> groups_again;
      again.find_rows(rows, c.columns, groups_again);
      for (std::uint32_t r = 0; r < n; ++r)
        ASSERT_EQ(groups_again[r], groups_many[r]) << "row " << r;
      for (std::uint32_t g = 0; g < many.groups(); ++g)
        ASSERT_EQ(rows_of_group(again, g), want[g]) << "group " << g;
      // Rows dropped from both: still the same groups.
      std::vector<std::uint8_t> live(n);
      for (std::size_t r = 0; r < n; ++r) live[r] = r % 3 != 1;
      const key_index kept_one = key_index(rows, c.columns, hasher).without_dead_rows(live.data());
      const key_index kept_many = std::move(many).without_dead_rows(live.data());
      EXPECT_EQ(kept_many.largest_group(), kept_one.largest_group());
      EXPECT_EQ(kept_many.has_empty_group(), kept_one.has_empty_group());
      EXPECT_EQ(kept_many.indexed_rows(), kept_one.indexed_rows());
      for (std::uint32_t g = 0; g < one.groups(); ++g)
        ASSERT_EQ(rows_of_group(kept_many, to_many[g]), rows_of_group(kept_one, g))
            << "group " << g;
    }
  }
}

}  // namespace

}  // namespace natjoin
