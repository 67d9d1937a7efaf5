#include "io/reread_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/string_io.h"

namespace natjoin {

namespace {

// A string_file whose stamp's device, inode and nanoseconds can be changed
// too, and whose reads by offset may give `short_by` fewer bytes than asked.
class restamped_file : public string_file {
 public:
  using string_file::string_file;

  std::uint64_t device = 1, inode = 1;
  std::int64_t changed_nanoseconds = 0;
  std::size_t short_by = 0;

  status stamp(file_stamp& now) override {
    const status got = string_file::stamp(now);
    now.device = device;
    now.inode = inode;
    now.changed_nanoseconds = changed_nanoseconds;
    return got;
  }

  status read_at(std::uint64_t offset, char* to, std::size_t n, std::size_t& got) override {
    return string_file::read_at(offset, to, n - std::min(n - 1, short_by), got);
  }
};

// 148 bytes read 45 at a time: stretches of 45, 45, 45 and 13 bytes. 45 is
// 32 + 8 + 5, so that a stretch ends in a few bytes that fill no word.
constexpr std::size_t step = 45;

std::string file_text() {
  std::string text;
  for (int i = 0; i < 148; ++i) text += static_cast<char>('!' + (i * 37) % 90);
  return text;
}

// Reads `file` once from the front through a recording_source, as the first
// read of a table does, with `guard` begun on it.
void first_read(string_file& file, reread_guard& guard) {
  ASSERT_TRUE(guard.begin().ok());
  recording_source in(file, guard);
  std::vector<char> buffer(4096);
  std::size_t got = 0;
  do {
    ASSERT_TRUE(in.read(buffer.data(), buffer.size(), got).ok());
  } while (got > 0);
  ASSERT_EQ(guard.stretches(), 4u);
}

// Stretch k of `guard` as read_again gives it, or what read_again returned.
status read_back(reread_guard& guard, std::size_t k, std::string& bytes) {
  bytes.assign(guard.stretch_size(k), '\0');
  return guard.read_again(k, bytes.data());
}

TEST(RereadGuard, ReadsEveryUnchangedStretchBack) {
  const std::string text = file_text();
  string_file file(text, step);
  reread_guard guard(file);
  first_read(file, guard);
  EXPECT_EQ(guard.stamp(), (file_stamp{1, 1, 148, 0, 0}));
  // Twice over, the last stretch first: a stretch is read by its offset,
  // whatever was read before it.
  for (std::size_t k : {3, 2, 1, 0, 3, 2, 1, 0}) {
    std::string bytes;
    ASSERT_TRUE(read_back(guard, k, bytes).ok()) << k;
    EXPECT_EQ(bytes, text.substr(k * step, step)) << k;
  }
}

TEST(RereadGuard, FailsWhereOneByteOfAStretchChanged) {
  // {stretch, byte in it}: the first, a middle and the last byte of the
  // first, a middle and the last stretch. The stamp stays as it was: only
  // the stretch's bytes tell the change, and only that stretch fails.
  const struct {
    std::size_t stretch, at;
  } cases[] = {{0, 0}, {0, 22}, {0, 44}, {1, 0}, {1, 22}, {1, 44}, {3, 0}, {3, 6}, {3, 12}};
  for (const auto& c : cases) {
    string_file file(file_text(), step);
    reread_guard guard(file);
    first_read(file, guard);
    file.text[c.stretch * step + c.at] ^= 0x01;
    for (std::size_t k = 0; k < guard.stretches(); ++k) {
      std::string bytes;
      EXPECT_EQ(read_back(guard, k, bytes),
                k == c.stretch ? status::read_failed() : status())
          << "byte " << c.at << " of stretch " << c.stretch << ", read " << k;
    }
  }
}

TEST(RereadGuard, FailsWhereTheStampChangedThoughNoByteDid) {
  const std::vector<std::pair<const char*, std::function<void(restamped_file&)>>> changes = {
      {"size", [](restamped_file& f) { f.text += "more"; }},
      {"seconds", [](restamped_file& f) { f.changed = 1; }},
      {"nanoseconds", [](restamped_file& f) { f.changed_nanoseconds = 1; }},
      {"inode", [](restamped_file& f) { f.inode = 2; }},
      {"device", [](restamped_file& f) { f.device = 2; }},
      // Changed while the stretch is read: the stamp is looked at after
      // the read, not before it.
      {"during the read", [](restamped_file& f) {
         f.before_read_at = [](string_file& g, std::uint64_t) { g.changed = 1; };
       }}};
  for (const auto& [what, change] : changes) {
    restamped_file file(file_text(), step);
    reread_guard guard(file);
    first_read(file, guard);
    change(file);
    for (std::size_t k : {0, 3}) {
      std::string bytes;
      EXPECT_EQ(read_back(guard, k, bytes), status::read_failed()) << what << ", stretch " << k;
    }
  }
}

TEST(RereadGuard, FailsOnAShortRead) {
  {
    // The file cut short in its last stretch.
    string_file file(file_text(), step);
    reread_guard guard(file);
    first_read(file, guard);
    file.text.resize(3 * step + 7);
    std::string bytes;
    EXPECT_EQ(read_back(guard, 3, bytes), status::read_failed());
  }
  {
    // One byte short, into a buffer that holds the whole stretch from the
    // read before: only the count of bytes read tells.
    restamped_file file(file_text(), step);
    reread_guard guard(file);
    first_read(file, guard);
    std::string bytes(step, '\0');
    ASSERT_TRUE(guard.read_again(1, bytes.data()).ok());
    file.short_by = 1;
    EXPECT_EQ(guard.read_again(1, bytes.data()), status::read_failed());
    EXPECT_EQ(bytes, file.text.substr(step, step));
  }
}

TEST(RereadGuard, TellsTheStretchOfEachByte) {
  string_file file("");
  reread_guard guard(file);
  // Stretches of 3, 7, 1 and 4 bytes; one of 0 bytes is none.
  const std::string bytes(15, 'x');
  for (std::size_t n : {3, 7, 0, 1, 4}) guard.record(bytes.data(), n);
  ASSERT_EQ(guard.stretches(), 4u);
  EXPECT_EQ(guard.largest_stretch(), 7u);
  const std::uint64_t begins[] = {0, 3, 10, 11};
  const std::size_t sizes[] = {3, 7, 1, 4};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(guard.stretch_begin(k), begins[k]) << k;
    EXPECT_EQ(guard.stretch_size(k), sizes[k]) << k;
  }
  // The stretch of each byte, byte 0 first.
  const std::string stretch_of = "000111111123333";
  for (std::uint64_t offset = 0; offset < stretch_of.size(); ++offset)
    EXPECT_EQ(guard.stretch_at(offset), std::size_t(stretch_of[offset] - '0')) << offset;
}

TEST(RereadGuard, RecordsNothingAfterStop) {
  const std::string text = file_text();
  string_file file(text, step);
  reread_guard guard(file);
  ASSERT_TRUE(guard.begin().ok());
  recording_source in(file, guard);
  std::vector<char> buffer(4096);
  std::size_t got = 0;
  ASSERT_TRUE(in.read(buffer.data(), buffer.size(), got).ok());
  ASSERT_TRUE(in.read(buffer.data(), buffer.size(), got).ok());
  EXPECT_TRUE(guard.recording());
  guard.stop();
  EXPECT_FALSE(guard.recording());
  // The rest is still read, but not recorded.
  ASSERT_TRUE(in.read(buffer.data(), buffer.size(), got).ok());
  EXPECT_EQ(got, step);
  EXPECT_EQ(std::string(buffer.data(), got), text.substr(2 * step, step));
  guard.record(buffer.data(), got);
  EXPECT_EQ(guard.stretches(), 2u);
  EXPECT_EQ(guard.stretch_begin(1) + guard.stretch_size(1), 2 * step);
  std::string bytes;
  ASSERT_TRUE(read_back(guard, 1, bytes).ok());
  EXPECT_EQ(bytes, text.substr(step, step));
}

}  // namespace

}  // namespace natjoin
