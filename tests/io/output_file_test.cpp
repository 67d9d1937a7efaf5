#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "failing_file_system.h"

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

// The names in a directory, sorted, joined by spaces.
std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// Whether the tests run under CI (CI set, and not to false or 0), where a
// check may not be skipped.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

TEST(OutputFile, AFailedRunLeavesTheOutputAsItWas) {
  for (bool existed : {false, true}) {
    for (bool began : {false, true}) {
      for (bool by_destructor : {false, true}) {
        scratch_dir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "out";
        if (existed) put(path, "previous\n");
        const std::string before = listing(dir / "");
        const std::string label = std::string(existed ? "existed" : "new") +
                                  (began ? ", began" : "") +
                                  (by_destructor ? ", destructor" : ", abandon");
        {
          output_file out;
          ASSERT_TRUE(out.open(path).ok()) << label;
          EXPECT_TRUE(out.aside()) << label;
          if (began) {
            ASSERT_TRUE(out.begin().ok()) << label;
            ASSERT_TRUE(out.append("half", 4).ok()) << label;
          }
          // Written aside, in a file no name shows.
          EXPECT_EQ(listing(dir / ""), before) << label;
          EXPECT_EQ(content(path), existed ? "previous\n" : "") << label;
          if (!by_destructor) out.abandon();
        }
        EXPECT_EQ(listing(dir / ""), before) << label;
        if (existed) {
          EXPECT_EQ(content(path), "previous\n") << label;
        }
      }
    }
  }
}

TEST(OutputFile, ASuccessfulRunPutsANewFileInPlace) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out", link = dir / "link";
  put(path, std::string(100, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // Writes follow one another into the file, with no buffer between.
  const std::string block(5000, 'b');
  output_file out;
  ASSERT_TRUE(out.open(path).ok());
  ASSERT_TRUE(out.begin().ok());
  for (const std::string& piece : {std::string("head\n"), block, std::string("x")})
    ASSERT_TRUE(out.append(piece.data(), piece.size()).ok());
  EXPECT_EQ(content(path), std::string(100, 'x'));  // not yet in place
  ASSERT_TRUE(out.commit().ok());
  EXPECT_FALSE(out.is_open());

  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(content(path), "head\n" + block + "x");
  EXPECT_EQ(content(link), std::string(100, 'x'));  // a hard link keeps the old bytes
  EXPECT_EQ(listing(dir / ""), "link out");
}

TEST(OutputFile, ANewOutputHasTheModeAPlainCreateGives) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const mode_t mask = ::umask(027);
  output_file out;
  const bool opened = out.open(dir / "out").ok();
  ::umask(mask);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(out.begin().ok());
  ASSERT_TRUE(out.commit().ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Where the run may give files away (as root), the new file gets the old
// one's owner; elsewhere it stays the run's own, and the run goes on.
TEST(OutputFile, TheNewFileGetsTheOldOwnerWhereTheRunMay) {
  if (::geteuid() != 0) {
    if (in_ci()) FAIL() << "CI runs as root, which may give a file away";
    GTEST_SKIP() << "not root: a file cannot be given away";
  }
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out";
  put(path, "previous\n");
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(path.c_str(), 02750), 0);  // a set bit that a change of owner clears
  output_file out;
  ASSERT_TRUE(out.open(path).ok());
  ASSERT_TRUE(out.begin().ok());
  ASSERT_TRUE(out.commit().ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);

  // A run that may not give the file away (EPERM) keeps it its own and goes
  // on; any other failure of fchown is one of opening the output.
  for (int error : {EPERM, EIO}) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    failing_file_system files;
    files.fail(call::fchown, 0, error);
    output_file kept(files);
    const bool opened = kept.open(path).ok();
    EXPECT_EQ(opened, error == EPERM) << error;
    if (opened) {
      ASSERT_TRUE(kept.begin().ok());
      ASSERT_TRUE(kept.commit().ok());
    }
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, error == EPERM ? ::geteuid() : 4321u) << error;
    EXPECT_EQ(listing(dir / ""), "out") << error;
  }
}

// Where the output is a symbolic link, the file it leads to, link after
// link, is replaced, or created where it is missing; the links stay.
TEST(OutputFile, ASymbolicLinkLeadsToTheFileReplaced) {
  for (bool existed : {false, true}) {
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    fs::create_directory(dir / "sub");
    ASSERT_EQ(::symlink("sub/middle", (dir / "out").c_str()), 0);
    ASSERT_EQ(::symlink("target", (dir / "sub/middle").c_str()), 0);  // relative to sub
    if (existed) put(dir / "sub/target", "previous\n");
    output_file out;
    ASSERT_TRUE(out.open(dir / "out").ok());
    ASSERT_TRUE(out.begin().ok());
    ASSERT_TRUE(out.append("new\n", 4).ok());
    ASSERT_TRUE(out.commit().ok());
    EXPECT_TRUE(fs::is_symlink(dir / "out"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub/middle"));
    EXPECT_EQ(content(dir / "sub/target"), "new\n");
    EXPECT_EQ(listing(dir / ""), "out sub");
    EXPECT_EQ(listing(dir / "sub"), "middle target");
  }
}

// One step of a run that can fail.
enum class step { open, write, commit };

// Opens `path` through `files`, writes two lines and commits: the step
// that failed, or none.
std::optional<step> write_through(output_file& out, const std::string& path) {
  if (!out.open(path).ok()) return step::open;
  if (!out.begin().ok()) return step::write;
  for (int i = 0; i < 2; ++i)
    if (!out.append("new output\n", 11).ok()) return step::write;
  if (!out.commit().ok()) return step::commit;
  return std::nullopt;
}

// Each step of writing aside failing in turn, on a file system with
// unnamed files and on one without (its O_TMPFILE refused, so that the
// new file is a hidden one): the output is left as it was, existing or
// not, with nothing beside it.
TEST(OutputFile, EachStepFailingLeavesTheOutputAsItWas) {
  struct failing_step {
    const char* name;
    step at;
    // Sets `files` to fail; `last_close` is the number of the run's last
    // close, that of the new file; `unnamed` whether the new file is.
    std::function<void(failing_file_system& files, long last_close, bool unnamed)> fail;
  };
  const std::vector<failing_step> steps = {
      // The opens: the output's own (which finds a new one missing), the
      // unnamed file's (refused on a file system without them), then the
      // hidden file's.
      {"the new file's create", step::open,
       [](failing_file_system& f, long, bool unnamed) { f.fail(call::open, unnamed ? 1 : 2, EACCES); }},
      {"the fchmod", step::open,
       [](failing_file_system& f, long, bool) { f.fail(call::fchmod, 0); }},
      {"the first write", step::write,
       [](failing_file_system& f, long, bool) { f.fail(call::write, 0, ENOSPC); }},
      {"the second write", step::write,
       [](failing_file_system& f, long, bool) { f.fail(call::write, 1, ENOSPC); }},
      {"the close", step::commit,
       [](failing_file_system& f, long last, bool) { f.fail(call::close, last, EIO); }},
      {"the link", step::commit,
       [](failing_file_system& f, long, bool) { f.fail(call::linkat, 0); }},
      {"the rename", step::commit,
       [](failing_file_system& f, long, bool) { f.fail(call::rename, 0); }},
  };
  for (bool unnamed : {true, false}) {
    for (bool existed : {false, true}) {
      for (const failing_step& s : steps) {
        scratch_dir dir;
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "out", where = dir / "";
        const std::string directory = where.substr(0, where.size() - 1);
        const std::string label = std::string(s.name) + (unnamed ? ", unnamed" : ", hidden") +
                                  (existed ? ", existed" : ", new");
        // The first open of a new output is the one that finds it missing:
        // the new file's is then the second, as for an old one.
        const auto set_up = [&](failing_file_system& f) {
          if (!unnamed) f.fail(call::open, 0, EOPNOTSUPP, directory);
          if (!existed) return;
          put(path, "previous\n");
          ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        };
        long closes = 0;
        {
          failing_file_system counting;
          set_up(counting);
          output_file out(counting);
          ASSERT_EQ(write_through(out, path), std::nullopt) << label;
          closes = counting.made(call::close);
          EXPECT_EQ(content(path), "new output\nnew output\n") << label;
          EXPECT_EQ(listing(where), "out") << label;
          fs::remove(path);
        }
        // A step the run does not take cannot fail: a hidden file is not
        // linked, an unnamed one for a new output is linked in place, not
        // renamed, and a new output keeps the mode it is created with.
        const std::string name = s.name;
        if ((name == "the link" && !unnamed) || (name == "the rename" && unnamed && !existed) ||
            (name == "the fchmod" && !existed))
          continue;
        failing_file_system files;
        set_up(files);
        s.fail(files, closes - 1, unnamed);
        output_file out(files);
        EXPECT_EQ(write_through(out, path), s.at) << label;
        out.abandon();
        EXPECT_EQ(listing(where), existed ? "out" : "") << label;
        if (existed) {
          EXPECT_EQ(content(path), "previous\n") << label;
          struct stat st;
          ASSERT_EQ(::stat(path.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0604u) << label;
        }
      }
    }
  }
}

// A hidden new file is removed by a handled signal that ends the run, as
// by abandon(); the output is as it was.
TEST(OutputFile, ASignalRemovesTheHiddenFile) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out", where = dir / "";
  put(path, "previous\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    failing_file_system files;
    files.fail(call::open, 0, EOPNOTSUPP, where.substr(0, where.size() - 1));
    abandon_output_on_signals();
    output_file out(files);
    // Exits 3 if the hidden file was not there to be removed.
    if (!out.open(path).ok() || !out.begin().ok() || !out.append("half", 4).ok() ||
        listing(where).find(".out.natjoin-") == std::string::npos)
      std::_Exit(3);
    ::raise(SIGTERM);
    std::_Exit(4);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) << wait_status;
  EXPECT_EQ(listing(where), "out");
  EXPECT_EQ(content(path), "previous\n");
}

TEST(OutputFile, AFailedWriteIsAWriteFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
  output_file out;
  ASSERT_TRUE(out.open("/dev/full").ok());
  EXPECT_FALSE(out.aside());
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
