// key_index: the rows of a table grouped by their key, for the join to find matches in. Throws only std::bad_alloc; an index is read-only once built (a smaller one is made from it, not changed into it), safe from any thread.
#ifndef NATJOIN_JOIN_KEY_INDEX_H
#define NATJOIN_JOIN_KEY_INDEX_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "join/key_hash.h"
#include "base/offset_array.h"
#include "base/pod_array.h"
#include "relation/row_store.h"

namespace natjoin {

class worker_pool;

// The rows of a table grouped by their values in some of its columns, the
// key. A group's rows are listed together, in ascending order, so that a
// join finds all the rows with a key in one place.
class key_index {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  // A table of this many rows or more is built in partitions where this
  // many workers or more are given: enough that each partition's work is
  // much beside the partitioning's, and that the workers gain back what
  // partitioning costs one thread.
  static constexpr std::size_t rows_to_partition = std::size_t(1) << 17;
  static constexpr std::size_t workers_to_partition = 4;

  // Whether a table of `rows` rows is built in partitions on `pool`.
  static bool builds_in_partitions(const worker_pool* pool, std::size_t rows);

  // What a build is told of the keys to come: keys_unknown, for the
  // build to estimate them from the rows first.
  static constexpr std::size_t keys_unknown = std::numeric_limits<std::size_t>::max();

  // Groups the rows of `rows` by their values in `columns`, hashed by a
  // copy of `hasher`; a large table on the workers of `pool`, where one is
  // given, in partitions by hash built apart. The slots are made for
  // `expected_keys` keys, or for as many as the rows are estimated to hold,
  // and grow where more come. `rows` must outlive the index and stay
  // unchanged.
  // REQUIRES: `columns` is not empty; each is below rows.columns().
  key_index(const row_store& rows, std::vector<std::uint32_t> columns,
            const key_hasher& hasher, worker_pool* pool = nullptr,
            std::size_t expected_keys = keys_unknown);

  // The slots a partition's keys are placed in, made for `keys` keys of a
  // table of `table_keys`: half full where the table's slots are a few
  // megabytes, and a key's search then mostly finds its own first; at most
  // three quarters full where that would be much memory.
  // REQUIRES: keys <= table_keys.
  static std::size_t slots_for(std::size_t keys, std::size_t table_keys);
  static std::size_t slots_for(std::size_t keys) { return slots_for(keys, keys); }

  // The slots of every partition that keys are placed in, in all.
  std::size_t slots() const;

  // The number of values in a key.
  std::size_t width() const { return columns_.size(); }

  // The group whose key is key[0 .. width() - 1], whose hash is `hash`; or
  // none.
  // REQUIRES: the 8 bytes from the start of each key value can be read, as
  // in a row_store's text.
  std::uint32_t find(const std::string_view* key, std::uint64_t hash) const;

  // The group whose key is key[0 .. width() - 1], or none.
  // REQUIRES: as for find above.
  std::uint32_t find(const std::string_view* key) const { return find(key, hasher_(key, width())); }

  // Room for find_rows to work in: made once for keys of up to `width`
  // values from rows of up to `columns` values, find_rows allocates nothing
  // in it.
  struct lookup_room {
    lookup_room() = default;
    lookup_room(std::size_t width, std::size_t columns);
    std::vector<std::string_view> keys, scratch;
  };

  // Appends to `groups`, row 0 first, the group of each row of `rows` whose
  // values in `columns` are a key of this index, or none for a key it lacks;
  // returns the number of nones. Allocates nothing where `groups` has room
  // for them and `room` was made for them.
  // REQUIRES: columns.size() == width(), each below rows.columns().
  std::size_t find_rows(const row_store& rows, const std::vector<std::uint32_t>& columns,
                        pod_array<std::uint32_t>& groups, lookup_room& room) const;
  std::size_t find_rows(const row_store& rows, const std::vector<std::uint32_t>& columns,
                        pod_array<std::uint32_t>& groups) const {
    lookup_room room(columns.size(), rows.columns());
    return find_rows(rows, columns, groups, room);
  }

  // As find_rows, for rows from .. to - 1 of `rows` alone, their groups put
  // at out[0 .. to - from - 1]: for the rows of a table looked up in
  // stretches apart, as on threads of their own, each with its own room.
  // REQUIRES: as find_rows; from <= to <= rows.size().
  std::size_t find_rows_at(const row_store& rows, const std::vector<std::uint32_t>& columns,
                           std::size_t from, std::size_t to, std::uint32_t* out,
                           lookup_room& room) const;

  // Asks the processor to start loading where find looks first for `hash`.
  // Always inlined, as is prefetch_key: a call to a function that does
  // nothing but prefetch is dropped by GCC as one without effect.
  [[gnu::always_inline]] void prefetch(std::uint64_t hash) const {
    const partition& pt = partition_of(hash);
    __builtin_prefetch(&pt.slots[place(pt, hash)]);
  }

  // The rows of group `g`, ascending: rows_begin(g) up to rows_end(g).
  // REQUIRES: !one_row_each(): where every row is a group of its own, its
  // rows are not listed, group g being row g.
  const std::uint32_t* rows_begin(std::uint32_t g) const {
    assert(!one_row_each_);
    return order_.data() + begin_[g];
  }
  const std::uint32_t* rows_end(std::uint32_t g) const {
    assert(!one_row_each_);
    return order_.data() + begin_[g + 1];
  }

  // Calls visit(r) for each row r of group `g`, ascending.
  template <typename Visit>
  void for_rows_of_group(std::uint32_t g, Visit visit) const {
    if (one_row_each_) {
      visit(g);
      return;
    }
    for (std::uint32_t k = begin_[g]; k < begin_[g + 1]; ++k) visit(order_[k]);
  }

  // The first row of group `g`.
  // REQUIRES: group g has a row.
  std::uint32_t first_row(std::uint32_t g) const {
    assert(group_size(g) > 0);
    return one_row_each_ ? g : order_[begin_[g]];
  }

  // Ask the processor to start loading where group g's rows are listed, and
  // the first of them; change nothing. Nothing is loaded where every row is
  // a group of its own.
  [[gnu::always_inline]] void prefetch_group(std::uint32_t g) const {
    if (!one_row_each_) __builtin_prefetch(begin_.data() + g);
  }
  [[gnu::always_inline]] void prefetch_rows(std::uint32_t g) const {
    if (!one_row_each_) __builtin_prefetch(order_.data() + begin_[g]);
  }

  // The number of rows of the table it was made for, those dropped from it
  // included.
  std::size_t table_rows() const { return table_rows_; }

  // The number of rows in its groups: table_rows() less those dropped.
  std::size_t indexed_rows() const { return one_row_each_ ? table_rows_ : order_.size(); }

  // The number of groups; they are numbered from 0.
  std::size_t groups() const { return groups_made_; }

  // The number of rows in group `g`.
  std::uint32_t group_size(std::uint32_t g) const {
    return one_row_each_ ? 1 : begin_[g + 1] - begin_[g];
  }

  // Whether every row is a group of its own, as where the key is unique:
  // then group g is row g.
  bool one_row_each() const { return one_row_each_; }

  // The number of rows in the largest group.
  std::uint32_t largest_group() const { return largest_; }

  // Whether rows dropped from it have left some group without a row.
  bool has_empty_group() const { return has_empty_; }

  // This index with the rows r for which live[r] is 0 dropped from every
  // group, the others kept in order, made of this one's memory: this one is
  // not to be used after. A group may be left empty; the groups and their
  // keys stay as they were.
  // REQUIRES: live holds one flag per row of the table.
  key_index without_dead_rows(const std::uint8_t* live) &&;

 private:
  // A slot holds the low 32 bits of the key's hash, which also place it
  // (a partition has at most most_places places), its group, and its key:
  // a key of one value of up to 8 bytes, the rule (an eight-digit number
  // too), in short form, compared in the slot without the cache miss of
  // looking elsewhere; any other key as where its one copy is (in its partition's key_text or
  // in its row), with long_key set, so that comparing it costs one look at
  // one place.
  struct slot {
    std::uint32_t hash = 0;
    std::uint32_t group = none;
    std::uint64_t key = 0;
  };
  static constexpr std::uint64_t long_key = std::uint64_t(1) << 63;

  // The keys whose hashes agree in their bits 32 and up, as many as the
  // partitions, each a table of slots of its own: a large table's
  // partitions are built apart, each on one worker, and a lookup finds its
  // key's in one step. Open addressing with linear probing, a key's place
  // its hash's low 32 bits scaled to the places, so that they can be as
  // many as the keys need, not a power of two: a table is made for the
  // keys estimated to come (see slots_for), and past four fifths full it
  // grows. The slots hold their keys in the order of their hashes, each at
  // its place or after it, never before (a key taking a slot moves those
  // after it in its run one on), so that a search for a key the table
  // lacks ends at the first larger hash, as soon as one for a key it holds:
  // where few rows of one table meet the other's, most searches are such.
  // A run past the last place goes on in a tail of slots after it, never
  // back to the first; the last slot is kept empty, to end every search.
  // The hash is keyed at random, so no choice of keys can make the runs
  // long.
  struct partition {
    pod_array<slot> slots;
    std::size_t places = 0;  // the slots a key's place may be: the first of `slots`
    // One copy of each key not kept in its slot nor in its row: each value
    // its length, then its bytes (see key_index.cpp).
    pod_array<char> key_text;
    std::uint32_t groups = 0;  // while it is built: the groups made in it, numbered from 0
  };

  const partition& partition_of(std::uint64_t hash) const {
    return parts_[(hash >> 32) & partition_mask_];
  }
  partition& partition_of(std::uint64_t hash) { return parts_[(hash >> 32) & partition_mask_]; }

  // The place in `pt` of a key whose hash is `hash`: where a search for
  // it begins.
  static std::size_t place(const partition& pt, std::uint64_t hash) {
    return static_cast<std::size_t>(((hash & 0xFFFFFFFF) * pt.places) >> 32);
  }

  // The short form of `key`: nonzero only for a key of one value of up to 7
  // bytes, or of 8 whose last is from 9 to 127 (every printable character),
  // and then equal for two keys only if they are equal. Never has long_key
  // set.
  std::uint64_t short_key(const std::string_view* key) const;

  // Whether slot `s` of partition `pt` holds `key`, whose hash is `hash`
  // and short form `short_form`.
  bool matches(const partition& pt, const slot& s, const std::string_view* key, std::uint64_t hash,
               std::uint64_t short_form) const;

  // Asks the processor to start loading the key that find, for `hash`,
  // compares first, where it is not in the slot. Best after prefetch(hash)
  // has had time to work.
  [[gnu::always_inline]] void prefetch_key(std::uint64_t hash) const {
    // The keys before its own, if any, are of smaller hashes, in the line
    // of its place or the next.
    const partition& pt = partition_of(hash);
    const auto low = static_cast<std::uint32_t>(hash);
    const slot* s = pt.slots.data() + place(pt, hash);
    while (s->group != none && s->hash < low) ++s;
    if (s->group != none && s->hash == low && (s->key & long_key) != 0)
      __builtin_prefetch(long_keys(pt) + (s->key & ~long_key));
  }

  // Where the keys of `pt` not kept in their slots are: the rows' own
  // text, or its key_text.
  const char* long_keys(const partition& pt) const {
    return keys_in_rows_ ? rows_->text().data() : pt.key_text.data();
  }

  // Calls visit(key, hash) for rows row_of(0) .. row_of(m - 1) of `rows`,
  // in order, with their values in `columns` as the key: all picked and
  // hashed, and where find looks first for each asked for, before the
  // first visit (see key_index.cpp).
  // REQUIRES: m is at most a batch (see key_index.cpp).
  template <typename RowOf, typename Visit>
  void in_one_batch(const row_store& rows, const std::vector<std::uint32_t>& columns,
                    RowOf row_of, std::size_t m, lookup_room& room, Visit visit) const;

  // Calls visit(key, hash) for rows from .. to - 1 of `rows`, in order,
  // with their values in `columns` as the key.
  template <typename Visit>
  void in_batches(const row_store& rows, const std::vector<std::uint32_t>& columns,
                  std::size_t from, std::size_t to, lookup_room& room, Visit visit) const;

  // Whether the key kept at `at` in long_keys(pt) is key[0 .. width() - 1].
  bool has_key(const partition& pt, std::uint64_t at, const std::string_view* key) const;

  // The group, numbered in partition `pt`, of a row whose key is `key`
  // with hash `hash`, made if new.
  std::uint32_t add(partition& pt, const std::string_view* key, std::uint64_t hash);

  // The most places a partition has: a place is its hash's low 32 bits
  // scaled to them.
  static constexpr std::size_t most_places = 0xFFFFFFFF;

  // Makes the slots of `pt` empty, `places` places and a tail after them,
  // `tail` slots long where given.
  // REQUIRES: no slots yet; 1 <= places <= most_places; tail >= 1.
  static void make_slots(partition& pt, std::size_t places);
  static void make_slots(partition& pt, std::size_t places, std::size_t tail);

  // Whether a table of `places` places holding `keys` keys is fuller than
  // the table may be (see partition).
  static bool over_full(std::size_t keys, std::size_t places) { return keys * 5 > places * 4; }

  // Makes the places of `pt` twice as many, every key kept. The old slots
  // and the new are held at once: a table made for the keys estimated
  // grows only where they were estimated short, or a run filled its tail.
  static void double_slots(partition& pt);

  // The keys `rows` is estimated to hold in `columns`, from all its rows
  // where they are few, else from some drawn at random: with a margin, so
  // that more come only where some keys have many more rows than others;
  // never more than the rows.
  std::size_t estimate_keys(const row_store& rows) const;

  // What a build in partitions leaves for the passes after it, which each
  // take a partition on a worker of its own: each row's partition; where
  // each partition's groups and rows begin among the whole table's, the
  // partitions' one after the other (partition p's groups are
  // first_group[p] up to first_group[p + 1], and its rows first_row[p] up
  // to first_row[p + 1]); and the group of each of its rows, in order,
  // numbered in it, at group_in_part[first_row[p] ..].
  struct partitioned_rows {
    pod_array<std::uint8_t> part_of_row;
    std::vector<std::uint32_t> first_group, first_row;
    pod_array<std::uint32_t> group_in_part;
  };

  // Groups the rows of a large table in partitions built apart, on the
  // workers of `pool`; the slots' groups numbered in their partitions; the
  // slots made for `expected_keys`, or for the keys estimated.
  partitioned_rows group_in_partitions(const row_store& rows, worker_pool* pool,
                                       std::size_t expected_keys);

  // After group_in_partitions, where every row is a group of its own: each
  // group, in the slots, numbered again as its row, and order_ made of
  // parts.group_in_part, on the workers of `pool`.
  void one_row_each_in_partitions(worker_pool* pool, partitioned_rows& parts);

  // Lists the rows by group in begin_ and order_, row r being in group
  // group_of_row[r].
  // REQUIRES: begin_ and order_ are empty.
  void group_by_count(const pod_array<std::uint32_t>& group_of_row);

  // As group_by_count, after group_in_partitions: each partition's groups,
  // in its slots too, numbered after those of the partitions before it,
  // and its rows listed, on a worker of its own of `pool`, begin_ and
  // order_ as group_by_count makes them, byte for byte.
  // REQUIRES: begin_ and order_ are empty.
  void group_by_count_in_partitions(worker_pool* pool, const partitioned_rows& parts);

  // Drops from every group the rows r for which live[r] is 0 (see
  // without_dead_rows).
  void drop_dead_rows(const std::uint8_t* live);

  std::vector<std::uint32_t> columns_;
  key_hasher hasher_;
  std::vector<partition> parts_;
  std::uint64_t partition_mask_ = 0;  // the partitions less one, a power of two less one
  // Where the key's columns are a stretch of the row, in order, and the
  // rows keep no value bounds, a key not kept in its slot is kept as where
  // it begins in its first row's text (keys_in_rows_): comparing with it
  // then loads the line that the join reads the row's slice from next, and
  // no copy is made.
  const row_store* rows_;
  bool keys_in_rows_ = false;
  std::uint32_t groups_made_ = 0;
  // Where every row is a group of its own (one_row_each_), neither order_
  // nor begin_ is kept: a unique key, the rule for the tables a join looks
  // rows up in, costs no array a group nor a row.
  bool one_row_each_ = false;
  pod_array<std::uint32_t> begin_;  // group g's rows are order_[begin_[g] ..]
  pod_array<std::uint32_t> order_;  // the row numbers, grouped
  std::uint32_t largest_ = 0;
  bool has_empty_ = false;
  std::size_t table_rows_ = 0;
};

}  // namespace natjoin

#endif  // NATJOIN_JOIN_KEY_INDEX_H
