#include "text/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "failing_io.h"

namespace natjoin {

namespace {

// Keeps the size of every append it takes.
class counting_sink : public byte_sink {
 public:
  status append(const char* data, std::size_t n) override {
    text.append(data, n);
    sizes.push_back(n);
    return status();
  }
  std::string text;
  std::vector<std::size_t> sizes;
};

TEST(BlockWriter, GathersSmallPiecesAndPassesLargeOnesThrough) {
  counting_sink sink;
  block_writer out(sink);
  const std::string large(3 << 20, 'L');
  EXPECT_TRUE(out.append("head\n").ok());
  char* at = out.reserve(3);
  std::memcpy(at, "abc", 3);
  // commit takes the end of the bytes written into the reserved space.
  EXPECT_TRUE(out.commit(at + 3).ok());
  EXPECT_TRUE(sink.sizes.empty());  // nothing reaches the sink before a block is full
  EXPECT_TRUE(out.append(large).ok());
  EXPECT_TRUE(out.append("tail").ok());
  EXPECT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.text, "head\nabc" + large + "tail");
  // The 5 and 3 gathered bytes go out as 8 before the large piece, which keeps the order.
  EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{8, large.size(), 4}));
}

TEST(BlockWriter, GivesBackTheSinksFailureAndStopsThere) {
  full_sink sink(10);
  block_writer out(sink);
  const std::string block(1 << 20, 'b');
  EXPECT_EQ(out.append(block), status::write_failed());
  // Small enough to be gathered, yet it fails: the earlier failure sticks.
  EXPECT_EQ(out.append("more"), status::write_failed());
  EXPECT_EQ(out.flush(), status::write_failed());
  EXPECT_EQ(sink.text(), std::string(10, 'b'));
}

// A piece past least_spread, not a whole number of stretches, between
// bytes the writer holds: `head`, the piece, `tail`.
struct spread_text {
  std::string head = "head\n", tail = "tail\n", piece;
  spread_text() {
    piece.resize(block_writer::least_spread + (3 << 20) + 12345);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i * 7 % 23);
  }
  std::string whole() const { return head + piece + tail; }
};

// Writes `t` through a writer spread over `pool` into `sink`; the first
// failure.
status write_spread(const spread_text& t, worker_pool& pool, byte_sink& sink) {
  block_writer out(sink);
  out.spread_over(&pool);
  status written = out.append(t.head);
  if (written.ok()) written = out.append(t.piece);
  if (written.ok()) written = out.append(t.tail);
  const status flushed = out.flush();
  return written.ok() ? flushed : written;
}

TEST(BlockWriter, APieceSpreadOverWorkersGivesTheBytesOfOne) {
  const spread_text t;
  worker_pool pool(4);
  ASSERT_EQ(pool.size(), 4u);
  offset_string_sink sink(t.whole().size());
  ASSERT_TRUE(write_spread(t, pool, sink).ok());
  EXPECT_TRUE(sink.text() == t.whole());
}

TEST(BlockWriter, AFailedStretchOfASpreadPieceFailsTheWriter) {
  // The sink fails in a stretch in the middle of the piece, and at its
  // last byte: the writer fails, and every byte before is the piece's.
  // Nothing follows the piece, whose failure alone fails the writer.
  spread_text t;
  t.tail.clear();
  worker_pool pool(4);
  for (const std::size_t fail_from :
       {t.head.size() + t.piece.size() / 2, t.head.size() + t.piece.size() - 1}) {
    offset_string_sink sink(t.whole().size(), fail_from);
    EXPECT_EQ(write_spread(t, pool, sink), status::write_failed()) << fail_from;
    EXPECT_TRUE(sink.text().compare(0, fail_from, t.whole(), 0, fail_from) == 0) << fail_from;
  }
}

}  // namespace

}  // namespace natjoin
