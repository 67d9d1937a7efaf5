#include "io/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failing_file_system.h"
#include "test_files.h"

namespace natjoin {

namespace {

namespace fs = std::filesystem;

TEST(OutputFile, AFailedRunLeavesTheOutputAsItWas) {
  for (bool existed : {false, true}) {
    for (bool began : {false, true}) {
      for (bool by_destructor : {false, true}) {
        scratch_dir dir("natjoin_output_file");
        ASSERT_TRUE(dir.ok());
        const std::string path = dir / "out";
        if (existed) write_file(path, "previous\n");
        const std::string before = names_in(dir / "");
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
          EXPECT_EQ(names_in(dir / ""), before) << label;
          EXPECT_EQ(read_file(path), existed ? "previous\n" : "") << label;
          if (!by_destructor) out.abandon();
        }
        EXPECT_EQ(names_in(dir / ""), before) << label;
        if (existed) {
          EXPECT_EQ(read_file(path), "previous\n") << label;
        }
      }
    }
  }
}

TEST(OutputFile, ASuccessfulRunPutsANewFileInPlace) {
  scratch_dir dir("natjoin_output_file");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out", link = dir / "link";
  write_file(path, std::string(100, 'x'));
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
  EXPECT_EQ(read_file(path), std::string(100, 'x'));  // not yet in place
  ASSERT_TRUE(out.commit().ok());
  EXPECT_FALSE(out.is_open());

  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), "head\n" + block + "x");
  EXPECT_EQ(read_file(link), std::string(100, 'x'));  // a hard link keeps the old bytes
  EXPECT_EQ(names_in(dir / ""), "link out");
}

TEST(OutputFile, ANewOutputHasTheModeAPlainCreateGives) {
  scratch_dir dir("natjoin_output_file");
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
  scratch_dir dir("natjoin_output_file");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out";
  write_file(path, "previous\n");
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
    EXPECT_EQ(names_in(dir / ""), "out") << error;
  }
}

// Where the output is a symbolic link, the file it leads to, link after
// link, is replaced, or created where it is missing, written aside beside
// it; the links stay. A relative link is taken in the directory of the
// link that holds it; an absolute one here leads into another directory.
// With unnamed new files and with hidden ones.
TEST(OutputFile, ASymbolicLinkLeadsToTheFileReplaced) {
  for (bool absolute : {false, true}) {
    for (bool existed : {false, true}) {
      for (bool unnamed : {true, false}) {
        const std::string label = std::string(absolute ? "absolute" : "relative") +
                                  (existed ? ", existed" : ", new") +
                                  (unnamed ? ", unnamed" : ", hidden");
        scratch_dir dir("natjoin_output_file"), other("natjoin_output_file_other");
        ASSERT_TRUE(dir.ok() && other.ok());
        std::string target_dir;
        if (absolute) {
          target_dir = other.path();
          ASSERT_EQ(::symlink((other / "target").c_str(), (dir / "out").c_str()), 0);
        } else {
          target_dir = dir / "sub";
          fs::create_directory(target_dir);
          ASSERT_EQ(::symlink("sub/middle", (dir / "out").c_str()), 0);
          ASSERT_EQ(::symlink("target", (dir / "sub/middle").c_str()), 0);  // relative to sub
        }
        const std::string target = target_dir + "/target";
        struct stat before {};
        if (existed) {
          write_file(target, "previous\n");
          ASSERT_EQ(::stat(target.c_str(), &before), 0);
        }
        const std::string listed = names_in(target_dir);
        failing_file_system files;
        if (!unnamed) files.fail(call::open, 0, EOPNOTSUPP, target_dir);
        output_file out(files);
        ASSERT_TRUE(out.open(dir / "out").ok()) << label;
        EXPECT_TRUE(out.aside()) << label;
        ASSERT_TRUE(out.begin().ok()) << label;
        ASSERT_TRUE(out.append("new\n", 4).ok()) << label;
        // A hidden new file is beside the file it replaces.
        const std::string writing = names_in(target_dir);
        if (unnamed) {
          EXPECT_EQ(writing, listed) << label;
        } else {
          EXPECT_NE(writing.find(".target.natjoin-"), std::string::npos)
              << label << ": " << writing;
        }
        ASSERT_TRUE(out.commit().ok()) << label;
        EXPECT_TRUE(fs::is_symlink(dir / "out")) << label;
        EXPECT_EQ(read_file(target), "new\n") << label;
        if (existed) {
          struct stat after;
          ASSERT_EQ(::stat(target.c_str(), &after), 0);
          EXPECT_NE(after.st_ino, before.st_ino) << label << ": written in place";
        }
        if (absolute) {
          EXPECT_EQ(names_in(dir.path()), "out") << label;
          EXPECT_EQ(names_in(other.path()), "target") << label;
        } else {
          EXPECT_TRUE(fs::is_symlink(dir / "sub/middle")) << label;
          EXPECT_EQ(names_in(dir.path()), "out sub") << label;
          EXPECT_EQ(names_in(dir / "sub"), "middle target") << label;
        }
      }
    }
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
        scratch_dir dir("natjoin_output_file");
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
          write_file(path, "previous\n");
          ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        };
        long closes = 0;
        {
          failing_file_system counting;
          set_up(counting);
          output_file out(counting);
          ASSERT_EQ(write_through(out, path), std::nullopt) << label;
          closes = counting.made(call::close);
          EXPECT_EQ(read_file(path), "new output\nnew output\n") << label;
          EXPECT_EQ(names_in(where), "out") << label;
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
        EXPECT_EQ(names_in(where), existed ? "out" : "") << label;
        if (existed) {
          EXPECT_EQ(read_file(path), "previous\n") << label;
          struct stat st;
          ASSERT_EQ(::stat(path.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 07777, 0604u) << label;
        }
      }
    }
  }
}

// Where the system refuses one way of writing aside or of putting the new
// file in place, the run takes another, and the output is put in place
// with nothing beside it: a /proc that cannot be used (missing, or another
// system's, where the unnamed file is not found through it) gives a hidden
// new file; a file system that cannot swap two names, a plain rename; a
// name already taken, another drawn.
TEST(OutputFile, WhereAWayIsRefusedAnotherPutsTheFileInPlace) {
  struct refusal {
    const char* name;
    bool unnamed;  // whether the file system has unnamed files
    std::function<void(failing_file_system&)> refuse;
    bool hidden;  // whether the new file is a hidden one while it is written
  };
  const auto swaps_refused = [](int error) {
    return [error](failing_file_system& f) { f.exchange_error = error; };
  };
  const std::vector<refusal> refusals = {
      {"/proc missing", true,
       [](failing_file_system& f) { f.proc = failing_file_system::proc_mount::missing; }, true},
      {"/proc another system's", true,
       [](failing_file_system& f) { f.proc = failing_file_system::proc_mount::foreign; }, true},
      {"swaps refused (EINVAL)", false, swaps_refused(EINVAL), true},
      {"swaps refused (EINVAL), unnamed", true, swaps_refused(EINVAL), false},
      {"no renameat2 (ENOSYS)", false, swaps_refused(ENOSYS), true},
      {"swaps not supported (EOPNOTSUPP)", false, swaps_refused(EOPNOTSUPP), true},
      // The opens: the output's own, the unnamed file's (refused), the
      // hidden file's.
      {"the hidden name taken", false,
       [](failing_file_system& f) { f.fail_path_of(call::open, 2, EEXIST); }, true},
      // The unnamed file linked under the hidden name (or, for a new
      // output, under its own, then the hidden one).
      {"the name first linked taken", true,
       [](failing_file_system& f) { f.fail_path_of(call::linkat, 0, EEXIST); }, false},
  };
  for (const refusal& r : refusals) {
    for (bool existed : {false, true}) {
      scratch_dir dir("natjoin_output_file");
      ASSERT_TRUE(dir.ok());
      const std::string path = dir / "out";
      const std::string label = std::string(r.name) + (existed ? ", existed" : ", new");
      if (existed) {
        write_file(path, "previous\n");
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
      }
      failing_file_system files;
      if (!r.unnamed) files.fail(call::open, 0, EOPNOTSUPP, dir.path());
      r.refuse(files);
      output_file out(files);
      ASSERT_TRUE(out.open(path).ok()) << label;
      ASSERT_TRUE(out.begin().ok()) << label;
      ASSERT_TRUE(out.append("new output\n", 11).ok()) << label;
      const std::string writing = names_in(dir.path());
      EXPECT_EQ(writing.find(".out.natjoin-") != std::string::npos, r.hidden)
          << label << ": " << writing;
      EXPECT_TRUE(out.commit().ok()) << label;
      EXPECT_EQ(read_file(path), "new output\n") << label;
      EXPECT_EQ(names_in(dir.path()), "out") << label;
      if (existed) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << label;
      }
    }
  }
}

// A hidden new file is removed by a handled signal that ends the run, as
// by abandon(); the output is as it was.
TEST(OutputFile, ASignalRemovesTheHiddenFile) {
  scratch_dir dir("natjoin_output_file");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out", where = dir / "";
  write_file(path, "previous\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    failing_file_system files;
    files.fail(call::open, 0, EOPNOTSUPP, where.substr(0, where.size() - 1));
    abandon_output_on_signals();
    output_file out(files);
    // Exits 3 if the hidden file was not there to be removed.
    if (!out.open(path).ok() || !out.begin().ok() || !out.append("half", 4).ok() ||
        names_in(where).find(".out.natjoin-") == std::string::npos)
      std::_Exit(3);
    ::raise(SIGTERM);
    std::_Exit(4);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) << wait_status;
  EXPECT_EQ(names_in(where), "out");
  EXPECT_EQ(read_file(path), "previous\n");
}

TEST(OutputFile, AFailedWriteIsAWriteFailure) {
  if (::access("/dev/full", W_OK) != 0) {
    if (in_ci()) FAIL() << "no writable /dev/full: CI has one, and a write that fails is checked";
    GTEST_SKIP() << "no writable /dev/full";
  }
  output_file out;
  ASSERT_TRUE(out.open("/dev/full").ok());
  EXPECT_FALSE(out.aside());
  ASSERT_TRUE(out.begin().ok());
  EXPECT_EQ(out.append("more than sixteen bytes", 23), status::write_failed());
  out.abandon();  // a device is left alone
}

TEST(OutputFile, OpeningWhatCannotBeWrittenCreatesNothing) {
  scratch_dir dir("natjoin_output_file");
  ASSERT_TRUE(dir.ok());
  output_file out;
  EXPECT_EQ(out.open(dir / "missing/out"), status::bad_output());
  EXPECT_EQ(out.open(dir / ""), status::bad_output());  // the directory itself
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Makes the calls `which` numbered from `from` to `to` fail with `error`.
void fail_calls(failing_file_system& files, call which, long from, long to, int error) {
  for (long n = from; n <= to; ++n) files.fail(which, n, error);
}

// Writes `text` into `out`, begun, after what it holds: at its offsets
// where it has them, in stretches taken in order and written in shuffled
// order on four threads, else appended. The first failure, or ok.
status write_at_offsets(output_file& out, const std::string& text) {
  offset_sink* const sink = out.at_offsets();
  constexpr std::size_t stretch = (1 << 20) + 13;
  if (sink == nullptr) return out.append(text.data(), text.size());
  struct taken {
    std::uint64_t offset;
    std::size_t from, size;
  };
  std::vector<taken> stretches;
  for (std::size_t from = 0; from < text.size(); from += stretch) {
    const std::size_t size = std::min(stretch, text.size() - from);
    stretches.push_back({sink->take(size), from, size});
  }
  std::mt19937 rng(5);
  std::shuffle(stretches.begin(), stretches.end(), rng);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < stretches.size();) {
        const taken& s = stretches[i];
        if (!sink->write_at(s.offset, text.data() + s.from, s.size).ok()) failed = true;
      }
    });
  for (std::thread& w : writers) w.join();
  return failed ? status::write_failed() : status();
}

// A file written aside, its first bytes by the kernel's writes and the
// rest, past two windows' edges, at offsets from several threads, under
// each fault: where nothing fails, the output holds the bytes, its size
// exactly theirs (no space reserved past them), whatever way they went;
// where something does, the run fails and the old output is left as it
// was.
TEST(OutputFileAtOffsets, ThreadsWritingStretchesGiveTheBytesOrTheFailure) {
  struct fault {
    const char* name;
    std::function<void(failing_file_system&)> set;
    bool offsets;    // whether at_offsets() gives the file
    bool by_pwrite;  // whether bytes go by pwrite
    bool fails;
  };
  const std::vector<fault> faults = {
      {"none", [](failing_file_system&) {}, true, false, false},
      {"no space ahead (EOPNOTSUPP)",
       [](failing_file_system& f) { fail_calls(f, call::fallocate, 0, 99, EOPNOTSUPP); }, false,
       false, false},
      {"no room for a step (ENOSPC), room for the bytes",
       [](failing_file_system& f) { f.fail(call::fallocate, 0, ENOSPC); }, true, false, false},
      {"room for the first byte alone",
       [](failing_file_system& f) {
         f.fail(call::fallocate, 0, ENOSPC);
         fail_calls(f, call::fallocate, 2, 99, ENOSPC);
       },
       true, true, false},
      {"no window mapped (ENOMEM)",
       [](failing_file_system& f) { fail_calls(f, call::map, 0, 99, ENOMEM); }, true, true, false},
      {"room for the first byte alone, pwrite failing (ENOSPC)",
       [](failing_file_system& f) {
         f.fail(call::fallocate, 0, ENOSPC);
         fail_calls(f, call::fallocate, 2, 99, ENOSPC);
         f.fail(call::pwrite, 3, ENOSPC);
       },
       true, true, true},
      {"the truncation at commit (EIO)",
       [](failing_file_system& f) { f.fail(call::ftruncate, 0, EIO); }, true, false, true},
      {"the last page's bytes at commit (EIO)",
       [](failing_file_system& f) { f.fail(call::pwrite, 0, EIO); }, true, false, true},
  };
  const std::string head = "head\n";
  std::string text(2 * output_windows::window + (3 << 20) + 7, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 257 % 26);
  for (const fault& f : faults) {
    scratch_dir dir("natjoin_output_file");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "out";
    write_file(path, "previous\n");
    failing_file_system files;
    f.set(files);
    output_file out(files);
    ASSERT_TRUE(out.open(path).ok()) << f.name;
    ASSERT_TRUE(out.begin().ok()) << f.name;
    ASSERT_TRUE(out.append(head.data(), head.size()).ok()) << f.name;
    EXPECT_EQ(out.at_offsets() != nullptr, f.offsets) << f.name;
    status result = write_at_offsets(out, text);
    if (result.ok()) result = out.commit();
    // Of the bytes within the space given, only those gathered of the page
    // the file ends within go by pwrite, at commit.
    EXPECT_EQ(files.made(call::pwrite) > 1, f.by_pwrite) << f.name;
    // A file given no space ahead has none to give back at commit.
    if (!f.offsets) {
      EXPECT_EQ(files.made(call::ftruncate), 0) << f.name;
    }
    if (f.fails) {
      EXPECT_EQ(result, status::write_failed()) << f.name;
      out.abandon();
      EXPECT_EQ(read_file(path), "previous\n") << f.name;
    } else {
      ASSERT_TRUE(result.ok()) << f.name;
      EXPECT_EQ(fs::file_size(path), head.size() + text.size()) << f.name;
      EXPECT_TRUE(read_file(path) == head + text) << f.name;
    }
    EXPECT_EQ(names_in(dir.path()), "out") << f.name;
  }
}

}  // namespace

}  // namespace natjoin
