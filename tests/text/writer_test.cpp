/*
 * Checks how block_writer groups bytes on their way to a sink and what it does once the sink
 * fails. The sizes kept by counting_sink show the grouping, which the text alone could not.
 */
#include "text/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

}  // namespace natjoin
