#ifndef NATJOIN_TESTS_JOIN_HAND_LINKS_H
#define NATJOIN_TESTS_JOIN_HAND_LINKS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "join/join_links.h"
#include "join/key_hash.h"
#include "join/key_index.h"
#include "relation/relation.h"

namespace natjoin {

// The links of a join's tables, made by hand as join_plan makes them from
// the tables' attributes: a table's rows grouped by the columns its key
// takes from one source, and the group of each of the source's rows. The
// tables must outlive it.
class hand_links {
 public:
  explicit hand_links(std::size_t tables) : links(tables) {}

  // Links table t to the earlier table `source`: t's columns `own` must
  // equal the source's columns `from`, in that order.
  void link(std::size_t t, const relation& table, std::vector<std::uint32_t> own,
            std::uint32_t source, const relation& source_table,
            const std::vector<std::uint32_t>& from) {
    made& m = made_.emplace_back();
    m.index = std::make_unique<key_index>(table.rows(), std::move(own), hasher_);
    m.misses = m.index->find_rows(source_table.rows(), from, m.groups);
    links[t].push_back({source, m.index.get(), &m.groups, &m.misses});
  }

  std::vector<table_links> links;  // links[t] for table t; none for table 0

 private:
  struct made {
    std::unique_ptr<key_index> index;
    pod_array<std::uint32_t> groups;
    std::size_t misses = 0;
  };
  key_hasher hasher_;
  std::deque<made> made_;  // stays where it is as it grows
};

}  // namespace natjoin

#endif  // NATJOIN_TESTS_JOIN_HAND_LINKS_H
