// Whole runs on real files, as the program makes them, through a file
// system that fails on command: a disk that fails while the input is read,
// read again, written or closed, a file that cannot be looked at, calls a
// signal interrupts, reads that come back short, and an input changed
// between two of its reads. Each failure has its message and exit status,
// and the output is left as the run must leave it: as it was, existing or
// not, with nothing beside it; only a regular file written in place (one
// whose own name cannot be found) is emptied once writing has begun.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "failing_file_system.h"
#include "program/program.h"
#include "run_paths.h"
#include "test_files.h"

namespace natjoin {

namespace {

namespace fs = std::filesystem;

const std::string earlier_output = "the output of an earlier run\n";

// What a run leaves of its output.
enum class output_left {
  kept,     // an output that existed as it was; a new one gone
  emptied,  // an output that existed empty; a new one gone
  written,  // the output of a run that did not fail
};

std::string numbered_table(char name, int rows, const char* value = nullptr) {
  std::string text = std::string(1, name) + "(k int, " + name + " int)\n";
  for (int r = 0; r < rows; ++r)
    text += (value ? std::string(value) : std::to_string(r)) + "," + std::to_string(r) + "\n";
  return text + "\n";
}

class DriverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("natjoin_driver_files_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path in() const { return dir_ / "in"; }
  // The directory the files are in, as the run names it.
  std::string dir() const { return dir_.string(); }
  // The names in the directory, sorted, joined by spaces.
  std::string names() const { return names_in(dir_); }
  fs::path out() const { return dir_ / "out"; }

  // Runs natjoin on in() and out() through `files`; sets console_.
  int run(file_system& files) {
    const std::string input = in().string(), output = out().string();
    const char* argv[] = {"natjoin", input.c_str(), output.c_str(), nullptr};
    std::ostringstream console;
    const int exit_status = program_main(3, argv, console, files);
    console_ = console.str();
    return exit_status;
  }

  // The output a run gives `input` without a failure.
  std::string clean_output(const std::string& input) {
    write_file(in(), input);
    fs::remove(out());
    EXPECT_EQ(run(file_system::system()), 0);
    return read_file(out());
  }

  // Runs `input` through `files`, set up by `command`, twice: over an output
  // that did not exist, and over one that did. Expects `message`, and the
  // output left as `after` says.
  void expect_run(const std::string& input, const std::function<void(failing_file_system&)>& command,
                  const std::string& message, output_left after, const std::string& label) {
    const std::string clean = after == output_left::written ? clean_output(input) : "";
    for (bool existing : {false, true}) {
      write_file(in(), input);
      fs::remove(out());
      if (existing) write_file(out(), earlier_output);
      failing_file_system files;
      command(files);
      const int exit_status = run(files);
      const std::string where = label + (existing ? ", existing output" : ", new output");
      EXPECT_EQ(exit_status, message.empty() ? 0 : 1) << where;
      EXPECT_EQ(console_, message.empty() ? "" : message + "\n") << where;
      // (A test that changes the input on purpose knows it is changed.)
      if (!files.before_pread) {
        EXPECT_TRUE(read_file(in()) == input) << where << ": the input was changed";
      }
      if (after == output_left::written) {
        EXPECT_TRUE(read_file(out()) == clean) << where;
      } else if (!existing) {
        EXPECT_FALSE(fs::exists(out())) << where << ": the new output was left behind";
        EXPECT_EQ(names(), "in") << where << ": a file was left beside the output";
      } else if (after == output_left::kept) {
        EXPECT_TRUE(read_file(out()) == earlier_output) << where << ": the output was changed";
        EXPECT_EQ(names(), "in out") << where << ": a file was left beside the output";
      } else {
        EXPECT_TRUE(fs::exists(out()) && fs::file_size(out()) == 0) << where << ": not emptied";
      }
    }
  }

  fs::path dir_;
  std::string console_;
};

const char* const read_failed = "Hiba a bemeneti file olvasasakor!";
const char* const write_failed = "Hiba a kimeneti file irasakor!";

TEST_F(DriverFiles, AReadThatFailsPartwayIsNeverTheEnd) {
  // At byte 15, up to the second table; past 1.5 MiB, in the last table,
  // after the reader's first block.
  std::string input = "T\na(x int)\n1\n2\n\nb(y int)\n";
  for (int i = 1000000; input.size() < 2500000; ++i) input += std::to_string(i) + "\n";
  for (std::uint64_t at : {15, 1572864}) {
    expect_run(input, [&](failing_file_system& f) { f.fail_reads_from = at; }, read_failed,
               output_left::kept, "failing read at byte " + std::to_string(at));
  }
  // A bad header in the bytes read before the failure: the failed read is
  // what the run reports, not the header, which it never had whole.
  expect_run("T\nx(a integer)\n1\n\nb(y int)\n1\n2\n",
             [](failing_file_system& f) { f.fail_reads_from = 15; }, read_failed, output_left::kept,
             "failing read after a bad header");
  // A header line across the reader's first two blocks, cut by the failure
  // where the second begins: read whole it is well-formed, and its first
  // part alone is not.
  const std::string title(1048576 - 6, 'x');
  expect_run(title + "\nt(a int, b int)\n1,2\n", [](failing_file_system& f) {
    f.fail_reads_from = 1048576;
  }, read_failed, output_left::kept, "failing read in a header across two blocks");
}

TEST_F(DriverFiles, ShortReadsGiveTheSameOutput) {
  std::string input = "T\n" + numbered_table('a', 3000) + numbered_table('b', 2000);
  expect_run(input, [](failing_file_system& f) { f.most_per_read = 5; }, "", output_left::written,
             "reads of 5 bytes at most");
}

// A call a signal interrupts is made again, and the run goes on as if it
// had not been: every read, every read by offset (the first table's, read
// again), every write, and then every call of every kind, each interrupted
// once, then twice in a row. close is never made again: the descriptor is
// gone whatever it says.
TEST_F(DriverFiles, InterruptedCallsAreMadeAgain) {
  const std::string input = "T\n" + numbered_table('a', 3000) + numbered_table('b', 2000);
  struct interrupted_calls {
    const char* name;
    std::vector<call> calls;
    int times;  // in a row, each
  };
  const std::vector<call> all_but_close = {
      call::open,   call::read,     call::pread,     call::write,     call::fstat,  call::stat,
      call::lstat,  call::poll,     call::realpath,  call::unlink,    call::ftruncate,
      call::fcntl,  call::readlink, call::linkat,    call::rename,    call::fchmod, call::fchown};
  const std::vector<interrupted_calls> cases = {
      {"reads", {call::read}, 1},
      {"reads by offset", {call::pread}, 1},
      {"writes", {call::write}, 1},
      {"every call but close", all_but_close, 1},
      {"every call but close, twice in a row", all_but_close, 2},
  };
  for (const interrupted_calls& c : cases) {
    const auto interrupt = [&](failing_file_system& f) {
      for (call which : c.calls) f.interrupt(which, c.times);
    };
    // The run makes the first of these calls at all: interrupted, and again.
    failing_file_system counting;
    interrupt(counting);
    write_file(in(), input);
    fs::remove(out());
    ASSERT_EQ(run(counting), 0) << c.name;
    EXPECT_GE(counting.made(c.calls.front()), c.times + 1) << c.name;
    expect_run(input, interrupt, "", output_left::written, std::string("interrupted ") + c.name);
  }
}

// Giving back the old output's cached pages is advice: where it is refused,
// or the old output cannot be opened for it, the run goes on and the new
// output is put in place.
TEST_F(DriverFiles, RefusedAdviceOnTheOldOutputChangesNothing) {
  const std::string input = "T\n" + numbered_table('a', 1000) + numbered_table('b', 10);
  expect_run(input, [](failing_file_system& f) { f.fail(call::fadvise, 0, EINVAL); }, "",
             output_left::written, "the advice refused");
  const std::string path = out().string();
  expect_run(input, [&](failing_file_system& f) { f.fail(call::open, 1, EACCES, path); }, "",
             output_left::written, "the old output not opened for it");
}

// The old output's cached pages are given back only where they are all on
// the disk, or where the system cannot tell: giving back pages not yet
// written would first write them, for a file about to be removed.
TEST_F(DriverFiles, TheOldOutputsPagesAreGivenBackOnlyWhereWritten) {
  const std::string input = "T\n" + numbered_table('a', 1000) + numbered_table('b', 10);
  struct advice_case {
    const char* name;
    std::function<void(failing_file_system&)> command;
    long advised;
  };
  const std::vector<advice_case> cases = {
      {"every page written", [](failing_file_system& f) { f.unwritten_pages = 0; }, 1},
      {"pages not yet written", [](failing_file_system& f) { f.unwritten_pages = 3; }, 0},
      {"no cachestat", [](failing_file_system& f) { f.fail(call::cachestat, 0, ENOSYS); }, 1},
  };
  for (const advice_case& c : cases) {
    write_file(in(), input);
    write_file(out(), earlier_output);
    failing_file_system files;
    c.command(files);
    ASSERT_EQ(run(files), 0) << c.name;
    EXPECT_EQ(files.made(call::fadvise), c.advised) << c.name;
    EXPECT_TRUE(read_file(out()) == clean_output(input)) << c.name;
    EXPECT_EQ(names(), "in out") << c.name;
  }
}

// The output is written aside: a write, the close, or putting the new file
// in place (its link, its rename) that fails leaves it as it was.
TEST_F(DriverFiles, AFailedWriteOrCloseKeepsTheOutput) {
  std::string input = "T\n" + numbered_table('a', 100000) + numbered_table('b', 10);
  expect_run(input, [](failing_file_system& f) { f.fail(call::write, 0, ENOSPC); }, write_failed,
             output_left::kept, "the first write failing");
  expect_run(input, [](failing_file_system& f) { f.fail(call::write, 1, ENOSPC); }, write_failed,
             output_left::kept, "the second write failing");
  // The new file, unnamed, was opened by its directory's path.
  const std::string where = dir();
  expect_run(input, [&](failing_file_system& f) { f.fail(call::close, 0, EIO, where); },
             write_failed, output_left::kept, "the close failing");
  expect_run(input, [](failing_file_system& f) { f.fail(call::linkat, 0, EIO); }, write_failed,
             output_left::kept, "the link failing");
  // Without unnamed files: a hidden new file, renamed into place. Its close
  // comes after the two of an old output (opened to be sure it may be
  // written, then as writing begins to give back its cached pages), and
  // before the input's.
  const std::string path = out().string();
  expect_run(input, [&](failing_file_system& f) {
    f.fail(call::open, 0, EOPNOTSUPP, where);
    f.fail(call::close, fs::exists(out()) ? 2 : 0, EIO);
  }, write_failed, output_left::kept, "a hidden file's close failing");
  expect_run(input, [&](failing_file_system& f) {
    f.fail(call::open, 0, EOPNOTSUPP, where);
    f.fail(call::rename, 0, EIO, path);
  }, write_failed, output_left::kept, "the rename failing");
}

// A regular output whose own name cannot be found (here: the link to it
// cannot be read) is written in place, as a device is. It is emptied as
// writing begins, and one that cannot be emptied is not written: it is left
// whole, as it was, neither emptied after all nor half-written. One that
// was emptied and whose write then failed is left empty, never
// half-written; and where even that cannot be done the run is still
// reported as failed.
TEST_F(DriverFiles, AnOutputWrittenInPlaceIsNeverLeftHalfWritten) {
  const std::string input = "T\n" + numbered_table('a', 100000) + numbered_table('b', 10);
  const fs::path target = dir_ / "target";
  struct in_place_case {
    const char* name;
    std::function<void(failing_file_system&)> fail;
    std::string message;
    std::string left;  // what a failed run leaves; "?" where nothing is sure
  };
  const std::vector<in_place_case> cases = {
      {"no failure", [](failing_file_system&) {}, "", ""},
      {"its ftruncate failing", [](failing_file_system& f) { f.fail(call::ftruncate, 0, EIO); },
       write_failed, earlier_output},
      {"a write failing", [](failing_file_system& f) { f.fail(call::write, 1, ENOSPC); },
       write_failed, ""},
      {"a write and the undo failing", [](failing_file_system& f) {
         f.fail(call::write, 1, ENOSPC);
         f.fail(call::ftruncate, 1, EIO);  // the first empties it as writing begins
       }, write_failed, "?"},
  };
  const std::string clean = clean_output(input);
  for (const in_place_case& c : cases) {
    write_file(in(), input);
    fs::remove(out());
    write_file(target, earlier_output);
    fs::create_symlink("target", out());
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0) << c.name;
    failing_file_system files;
    files.fail(call::readlink, 0, EIO);
    c.fail(files);
    EXPECT_EQ(run(files), c.message.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(console_, c.message.empty() ? "" : c.message + "\n") << c.name;
    EXPECT_EQ(names(), "in out target") << c.name;
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_ino, before.st_ino) << c.name << ": not written in place";
    const std::string left = c.message.empty() ? clean : c.left;
    if (left != "?") {
      EXPECT_TRUE(read_file(target) == left) << c.name;
    }
  }
}

// The input is looked at (fstat) as it is opened, and again for the stamp
// its later reads are checked against, before a byte of it is read: the
// first failing is an input that cannot be opened, the second a failed
// read, and the output is left as it was.
TEST_F(DriverFiles, AnInputThatCannotBeLookedAtFailsBeforeTheOutputIsTouched) {
  const std::string input = "T\n" + numbered_table('a', 10) + numbered_table('b', 10);
  const std::string path = in().string();
  expect_run(input, [&](failing_file_system& f) { f.fail(call::fstat, 0, EIO, path); },
             "Hibas filenev!", output_left::kept, "the input's fstat failing as it is opened");
  expect_run(input, [&](failing_file_system& f) { f.fail(call::fstat, 1, EIO, path); },
             read_failed, output_left::kept, "the input's stamp failing");
}

// An output that cannot be looked at (fstat) once opened, or whose new
// file cannot be, is one that cannot be opened: it is left as it was, with
// nothing beside it. The new file, unnamed, is opened by its directory's
// path; a hidden one by a name of its own, looked at first of all files
// but the input.
TEST_F(DriverFiles, AnOutputThatCannotBeLookedAtIsNotLeftBehind) {
  const std::string input = "T\n" + numbered_table('a', 10) + numbered_table('b', 10);
  const std::string path = out().string(), where = dir();
  expect_run(input, [&](failing_file_system& f) {
    f.fail(call::fstat, 0, EIO, path);
    f.fail(call::fstat, 0, EIO, where);
  }, "Hibas kimeneti filenev!", output_left::kept, "the output's fstat failing");
  expect_run(input, [&](failing_file_system& f) {
    f.fail(call::open, 0, EOPNOTSUPP, where);
    // The input is looked at once before the output is opened, an old
    // output once more.
    f.fail(call::fstat, fs::exists(out()) ? 2 : 1, EIO);
  }, "Hibas kimeneti filenev!", output_left::kept, "a hidden new file's fstat failing");
}

// The first table is read again by offset: once to count the joins where a
// bound does not settle them, then for the echo and for the result. A read
// that fails, or a file changed before it, in any of them fails the run,
// and the output is kept as it was, before writing began or after.
TEST_F(DriverFiles, AFirstTableThatCannotBeReadAgainFailsTheRun) {
  // 46,341 rows of one key against as many: the count, over the row limit,
  // reads the first table again and refuses the join.
  const std::string counted = "T\n" + numbered_table('a', 46341, "1") + numbered_table('b', 46341, "1");
  expect_run(counted, [](failing_file_system&) {}, "Nincs eleg memoria!", output_left::kept,
             "a join over the row limit");
  expect_run(counted, [](failing_file_system& f) { f.fail(call::pread, 0); }, read_failed,
             output_left::kept, "a read failing while the joins are counted");
  // Written: the echo's reads come first, then the result's.
  const std::string written = "T\n" + numbered_table('a', 300000) + numbered_table('b', 10);
  failing_file_system counting;
  write_file(in(), written);
  ASSERT_EQ(run(counting), 0);
  const long reads = counting.made(call::pread);
  ASSERT_GE(reads, 4);  // two stretches or more, twice
  for (long k : {0L, reads / 2 - 1, reads / 2, reads - 1})
    expect_run(written, [&](failing_file_system& f) { f.fail(call::pread, k); }, read_failed,
               output_left::kept, "read again number " + std::to_string(k) + " failing");
}

// The input changed on disk just before a read by offset of its first
// table, in each pass that reads it again (the count, where a bound does not
// settle the joins; the echo; the result): grown, grown with its
// modification time put back, shrunk, or a byte of its rows rewritten with
// the same size and time. The run fails with the read message, and the
// output is as it was; without a change, the file gives the run a held
// input gives.
TEST_F(DriverFiles, AnInputChangedOnDiskBetweenReadsFailsTheRun) {
  struct changed_input {
    const char* name;
    std::string input;
    std::size_t least_reads;  // of the first table by offset, in a run without a change
    bool all_reads;  // whether each read is changed before in turn, or the first and a middle one
    bool fits;                // whether the run without a change succeeds
  };
  // A bound of 2.5 billion rows, over the limit, on a join of 50,000: the
  // joins are counted by reading the first table again.
  std::string bound_over = "T\nt(a int, b int)\n";
  for (int i = 0; i < 50000; ++i) bound_over += std::to_string(i) + "," + std::to_string(i) + "\n";
  bound_over += "\nu(a int, c int)\n";
  for (int i = 0; i < 50000; ++i) bound_over += "0," + std::to_string(i) + "\n";
  const std::vector<changed_input> inputs = {
      {"two small tables (the echo, the result)",
       "T\nt(a int, b int)\n1,2\n3,4\n\nu(b int, c int)\n2,x\n4,y\n", 2, true, true},
      {"joins counted within the limit (the count, the echo, the result)", bound_over, 3, true,
       true},
      // 46,341 rows of one key against as many: the count, over the row
      // limit, reads the first table again and refuses the join.
      {"joins counted over the limit",
       "T\n" + numbered_table('a', 46341, "1") + numbered_table('b', 46341, "1"), 1, false, false},
      // Read again in several stretches: a change before the echo's first,
      // or the result's.
      {"a first table of several stretches",
       "T\n" + numbered_table('a', 300000) + numbered_table('b', 10), 4, false, true},
  };
  const fs::path input = in();
  // Where the first row of the first table begins.
  const auto first_row = [](const std::string& text) { return text.find(")\n") + 2; };
  // Puts the file's modification time back as it was in `before`.
  const auto put_time_back = [&](const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(input.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  };
  for (const changed_input& c : inputs) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"grown", [&] { std::ofstream(input, std::ios::binary | std::ios::app) << "1,1\n"; }},
        {"grown, its time put back", [&] {
           struct stat before;
           ASSERT_EQ(::stat(input.c_str(), &before), 0);
           std::ofstream(input, std::ios::binary | std::ios::app) << "4,z\n";
           put_time_back(before);
           ASSERT_GT(fs::file_size(input), static_cast<std::uintmax_t>(before.st_size));
         }},
        {"shrunk", [&] { fs::resize_file(input, fs::file_size(input) - 1); }},
        {"rewritten in place, the same size and time", [&] {
           struct stat before;
           ASSERT_EQ(::stat(input.c_str(), &before), 0);
           {
             const std::size_t at = first_row(c.input);
             std::fstream f(input, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(at));
             f.put(c.input[at] == '9' ? '8' : '9');
           }
           put_time_back(before);
         }},
    };
    // The reads by offset of a run without a change.
    failing_file_system counting;
    write_file(in(), c.input);
    fs::remove(out());
    EXPECT_EQ(run(counting), c.fits ? 0 : 1) << c.name;
    if (c.fits) {
      EXPECT_TRUE(read_file(out()) == held_run(c.input).output) << c.name << ": not as held";
    }
    const long reads = counting.made(call::pread);
    ASSERT_GE(reads, static_cast<long>(c.least_reads)) << c.name;
    std::vector<long> before_reads;
    for (long k = 0; k < (c.all_reads ? reads : 1); ++k) before_reads.push_back(k);
    if (!c.all_reads && c.fits) before_reads.push_back(reads / 2);
    for (const auto& named_change : changes) {
      // Named, not bound: a lambda may not take a structured binding in C++20.
      const char* const change_name = named_change.first;
      const auto& change = named_change.second;
      for (long k : before_reads) {
        expect_run(c.input, [&, k](failing_file_system& f) {
          f.before_pread = [&, k](long n) { if (n == k) change(); };
        }, read_failed, output_left::kept,
                   std::string(c.name) + ", " + change_name + " before read again number " +
                       std::to_string(k));
      }
    }
  }
}

}  // namespace

}  // namespace natjoin
