/*
 * Checks how an output path is split into directory and name, how a hidden name beside it is
 * formed, and where symbolic links lead it. The first two tests need no files; the last makes real
 * links in a fresh directory. final_name returns 0 with the result in its last argument, or -1
 * with errno set.
 */
#include "io/output_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace natjoin {

namespace {

namespace fs = std::filesystem;

TEST(OutputName, TheDirectoryAndTheNameOfAPath) {
  struct split {
    const char* path;
    const char* directory;
    const char* name;
  };
  const std::vector<split> cases = {
      {"out", ".", "out"},
      {"sub/out", "sub", "out"},
      {"/out", "/", "out"},
      {"/a/b/out", "/a/b", "out"},
      {"../out", "..", "out"},
  };
  for (const split& c : cases) {
    EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
  }
  // A path ending in a slash has no file name.
  EXPECT_EQ(file_name_of("sub/"), "");
}

TEST(OutputName, AHiddenNameStaysBesideTheOutputAndWithinNameMax) {
  const hidden_name beside("sub/out");
  const std::string name = beside.c_str();
  ASSERT_EQ(name.size(), std::string("sub/.out.natjoin-XXXXXX").size());
  // 17 is "sub/" (4), ".out" (4) and ".natjoin-" (9); six drawn characters follow.
  EXPECT_EQ(name.substr(0, 17), "sub/.out.natjoin-");

  // Whole, this name would take 1 + 255 + 9 + 6 = 271 characters, so it has to be shortened.
  const hidden_name long_one(std::string(255, 'n'));
  EXPECT_LE(std::string(long_one.c_str()).size(), 255u);

  // A name drawn again differs in its last six characters alone.
  hidden_name drawn("out");
  // Copied, as redraw may change the characters c_str points to.
  const std::string first = drawn.c_str();
  drawn.redraw();
  const std::string second = drawn.c_str();
  EXPECT_EQ(first.substr(0, first.size() - 6), second.substr(0, second.size() - 6));
  EXPECT_NE(first, second);
}

TEST(OutputName, TheFinalNameFollowsLinksAndStopsAtALoop) {
  std::string pattern = (fs::temp_directory_path() / "natjoin_output_name_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  fs::create_directory(dir + "/sub");
  ASSERT_EQ(::symlink("sub/a", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/sub/a").c_str()), 0);  // relative to sub
  ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
  std::string name;
  EXPECT_EQ(final_name(file_system::system(), dir + "/link", name), 0);
  // link leads to sub/a, whose text is taken from sub; the missing end is no failure.
  EXPECT_EQ(name, dir + "/sub/missing");
  EXPECT_EQ(final_name(file_system::system(), dir + "/plain", name), 0);
  EXPECT_EQ(name, dir + "/plain");
  EXPECT_EQ(final_name(file_system::system(), dir + "/loop", name), -1);
  EXPECT_EQ(errno, ELOOP);
  fs::remove_all(dir);
}

}  // namespace

}  // namespace natjoin
