// zipf: visits of pages on links of pages, the pages of both drawn from a
// Zipf distribution (workloads.h).

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shapes.h"

namespace bench_gen {

namespace {

// Ranks 1 .. count, rank a drawn with probability proportional to a^-0.75.
// The weights are made of square roots and divisions alone, which IEEE
// arithmetic rounds the same way everywhere: the same draws on every
// platform.
class zipf_ranks {
 public:
  explicit zipf_ranks(std::uint32_t count) : cumulative_(count) {
    double total = 0;
    for (std::uint32_t a = 1; a <= count; ++a) {
      const double root = std::sqrt(static_cast<double>(a));
      total += 1.0 / (root * std::sqrt(root));
      cumulative_[a - 1] = total;
    }
  }

  std::uint32_t draw(rng& r) const {
    const double u = static_cast<double>(r.next() >> 11) * 0x1p-53 * cumulative_.back();
    const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    const auto index = std::min<std::size_t>(at - cumulative_.begin(), cumulative_.size() - 1);
    return static_cast<std::uint32_t>(index + 1);
  }

 private:
  std::vector<double> cumulative_;  // the weights of ranks 1 .. a, at a - 1
};

}  // namespace

// visits(vid int, page int, secs int), n rows, and links(page int, lid int,
// anchor char(12)), n/10 rows, over n/10 pages. Each table's pages are Zipf
// ranks, mapped to pages by a shuffle of its own: the pages most visited are
// not those with the most links, and a visit meets one link on average. The
// join's rows are the visits of each link's page, summed.
std::uint64_t generate_zipf(std::uint64_t n, rng& r, table_sink& sink) {
  const auto pages = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, n / 10));
  const std::uint64_t link_rows = pages;
  const zipf_ranks ranks(pages);
  const std::vector<std::uint32_t> visited_page = shuffled_keys(r, pages);
  const std::vector<std::uint32_t> linked_page = shuffled_keys(r, pages);
  std::vector<std::uint32_t> visits_of(pages + 1, 0);
  std::vector<std::string> v(3);

  sink.begin_table("visits", attr_list{{"vid", 0}, {"page", 0}, {"secs", 0}});
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t page = visited_page[ranks.draw(r) - 1];
    ++visits_of[page];
    set_number(v[0], i + 1);
    set_number(v[1], page);
    set_number(v[2], 1 + r.below(600));
    sink.row(v);
  }
  sink.end_table();

  std::uint64_t result_rows = 0;
  sink.begin_table("links", attr_list{{"page", 0}, {"lid", 0}, {"anchor", 12}});
  for (std::uint64_t i = 0; i < link_rows; ++i) {
    const std::uint32_t page = linked_page[ranks.draw(r) - 1];
    result_rows += visits_of[page];
    set_number(v[0], page);
    set_number(v[1], i + 1);
    set_word(v[2], r, length_in(r, 3, 12));
    sink.row(v);
  }
  sink.end_table();
  return result_rows;
}

}  // namespace bench_gen
