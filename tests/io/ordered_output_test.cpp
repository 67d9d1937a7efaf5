// Parts made on several threads, finishing in any order, reach the sink in
// the parts' order, whether it is appended to or written at offsets; a
// part that fails stops the parts after it.
#include "io/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "failing_io.h"
#include "io/string_io.h"

namespace natjoin {

namespace {

constexpr std::size_t room = 64;
constexpr std::uint64_t parts = 400;

// The parts from here on are held whole until their turn.
constexpr std::uint64_t first_held_all = 300;

// The bytes of part `k`: none for every fifth, more than a part's room for
// every seventh before first_held_all (written straight through once it
// has its turn), a few otherwise.
std::string part_text(std::uint64_t k) {
  if (k % 5 == 0) return "";
  const bool large = k % 7 == 0 && k < first_held_all;
  const std::size_t size = large ? 3 * room + k : k % 13 + 1;
  return std::string(size, static_cast<char>('a' + k % 26));
}

std::string all_parts() {
  std::string text;
  for (std::uint64_t k = 0; k < parts; ++k) text += part_text(k);
  return text;
}

// Makes the parts on `threads` threads, each taking the lowest part not
// yet taken and appending its bytes in pieces of 5, then ending it; part
// `failing`, where it is one, fails instead of ending. The first status of
// each thread that was not ok, or ok.
status make_parts(ordered_output& out, int threads, std::uint64_t failing = parts) {
  std::atomic<std::uint64_t> next{0};
  std::vector<status> results(threads);
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      ordered_part part(room);
      for (std::uint64_t k; (k = next.fetch_add(1)) < parts;) {
        part.begin(out, k);
        const std::string text = part_text(k);
        status done;
        for (std::size_t at = 0; at < text.size() && done.ok(); at += 5)
          done = part.append(text.data() + at, std::min<std::size_t>(5, text.size() - at));
        if (k == failing) out.fail(k, status::read_failed());
        if (done.ok()) done = part.end();
        if (!done.ok() && results[w].ok()) results[w] = done;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const status& s : results)
    if (!s.ok()) return s;
  return status();
}

TEST(OrderedOutput, PartsFinishingInAnyOrderReachTheSinkInOrder) {
  const std::string want = all_parts();
  for (int threads : {1, 4, 8}) {
    string_sink appended;
    ordered_output to_appended(appended);
    EXPECT_TRUE(make_parts(to_appended, threads).ok()) << threads;
    EXPECT_EQ(appended.text(), want) << threads;

    offset_string_sink at_offsets(want.size());
    ordered_output to_offsets(at_offsets);
    EXPECT_TRUE(make_parts(to_offsets, threads).ok()) << threads;
    EXPECT_EQ(at_offsets.text(), want) << threads;
  }
}

TEST(OrderedOutput, AFailedWriteAtOffsetsIsTheFailureTheBytesBeforeItWritten) {
  // The sink fails in the middle of the parts, and among the last, held
  // whole: the failure is the sink's, and every byte before it is the
  // parts'.
  const std::string want = all_parts();
  std::size_t last_parts = 0;
  for (std::uint64_t k = 0; k < first_held_all + 50; ++k) last_parts += part_text(k).size();
  for (const std::size_t fail_from : {want.size() / 2, last_parts}) {
    for (int threads : {1, 4, 8}) {
      offset_string_sink sink(want.size(), fail_from);
      ordered_output out(sink);
      EXPECT_EQ(make_parts(out, threads), status::write_failed()) << threads << ", " << fail_from;
      EXPECT_EQ(out.failure(), status::write_failed()) << threads << ", " << fail_from;
      EXPECT_EQ(sink.text().compare(0, fail_from, want, 0, fail_from), 0)
          << threads << ", " << fail_from;
    }
  }
}

TEST(OrderedOutput, APartThatFailsStopsThePartsAfterItAndNotThoseBefore) {
  // Part 202 fails as a read again would: the output is that of the parts
  // before it, at offsets as appended, and the failure is its own.
  std::string want;
  for (std::uint64_t k = 0; k < 202; ++k) want += part_text(k);
  for (int threads : {1, 4, 8}) {
    offset_string_sink sink(all_parts().size());
    ordered_output out(sink);
    EXPECT_EQ(make_parts(out, threads, 202), status::read_failed()) << threads;
    EXPECT_EQ(out.failure(), status::read_failed()) << threads;
    EXPECT_EQ(sink.text(), want) << threads;
  }
}

}  // namespace

}  // namespace natjoin
