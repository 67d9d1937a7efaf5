#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace natjoin {

namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with what it holds at the end of the test.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "natjoin_output_file_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

std::string content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(OutputFile, AFailedRunKeepsAnOldFileUntilWritingAndRemovesANewOne) {
  for (bool existed : {false, true}) {
    for (bool began : {false, true}) {
      for (bool by_destructor : {false, true}) {
        scratch_dir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "out";
        if (existed) put(path, "previous\n");
        const std::string label = std::string(existed ? "existed" : "new") +
                                  (began ? ", began" : "") +
                                  (by_destructor ? ", destructor" : ", abandon");
        {
          output_file out;
          ASSERT_TRUE(out.open(path).ok()) << label;
          EXPECT_EQ(out.created(), !existed) << label;
          EXPECT_TRUE(out.regular()) << label;
          EXPECT_EQ(content(path), existed ? "previous\n" : "") << label;  // opening changes nothing
          if (began) {
            ASSERT_TRUE(out.begin().ok()) << label;
            ASSERT_TRUE(out.append("half", 4).ok()) << label;
          }
          if (!by_destructor) out.abandon();
        }
        if (!existed)
          EXPECT_FALSE(fs::exists(path)) << label;
        else
          EXPECT_EQ(content(path), began ? "" : "previous\n") << label;
      }
    }
  }
}

TEST(OutputFile, ASuccessfulRunRewritesTheSameFile) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out", link = dir / "link";
  put(path, std::string(100, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // Writes follow one another into the file, with no buffer between.
  const std::string block(5000, 'b');
  output_file out;
  ASSERT_TRUE(out.open(path).ok());
  EXPECT_FALSE(out.created());
  ASSERT_TRUE(out.begin().ok());
  for (const std::string& piece : {std::string("head\n"), block, std::string("x")})
    ASSERT_TRUE(out.append(piece.data(), piece.size()).ok());
  ASSERT_TRUE(out.commit().ok());
  EXPECT_FALSE(out.is_open());

  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(content(link), "head\n" + block + "x");
}

TEST(OutputFile, AFailedWriteIsAWriteFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  output_file out;
  ASSERT_TRUE(out.open("/dev/full").ok());
  EXPECT_FALSE(out.created());
  EXPECT_FALSE(out.regular());
  ASSERT_TRUE(out.begin().ok());
  EXPECT_EQ(out.append("more than sixteen bytes", 23), status::write_failed());
  out.abandon();  // a device is left alone
}

TEST(OutputFile, OpeningWhatCannotBeWrittenCreatesNothing) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  output_file out;
  EXPECT_EQ(out.open(dir / "missing/out"), status::bad_output());
  EXPECT_EQ(out.open(dir / ""), status::bad_output());  // the directory itself
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace

}  // namespace natjoin
