/*
 * Checks that the memory limit is the least of what the control groups and the machine allow, and
 * that a run of the program ends cleanly when it needs more. A substitute file system writes
 * made-up group files into a scratch directory and opens them in place of the system's paths. With
 * no group files shown it gives the machine's own figure, which the table of cases expects
 * wherever no group sets less. The last test hands the same file system to program_main, so the
 * limit is followed through to exit status, console message and output file.
 */
#include "io/memory_limit.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "program/program.h"
#include "test_files.h"

namespace natjoin {

namespace {

// The system's files as a container would show them: each path of
// `shown` opens a file holding its text, every other path as it is.
class shown_system : public file_system {
 public:
  // Files are named by their place in the map, shown0, shown1 and so on, since the paths
  // themselves hold slashes. Systems made over one directory reuse these names, so one must be
  // done with before the next is made.
  shown_system(const std::filesystem::path& dir, std::map<std::string, std::string> shown)
      : dir_(dir) {
    int k = 0;
    for (const auto& [path, text] : shown) {
      const std::filesystem::path file = dir / ("shown" + std::to_string(k++));
      write_file(file, text);
      files_[path] = file.string();
    }
  }

 protected:
  int raw_open(const char* path, int flags, mode_t mode) override {
    const auto at = files_.find(path);
    if (at != files_.end()) return file_system::raw_open(at->second.c_str(), flags, mode);
    // Refused and not passed on: otherwise the groups the test itself runs in would set the
    // result.
    if (std::string_view(path).starts_with("/sys/fs/cgroup/") || std::string_view(path) == "/proc/self/cgroup")
      return -1;  // a group this system does not have
    return file_system::raw_open(path, flags, mode);
  }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> files_;
};

// With both group locations refused, what is left is the limit of the machine alone.
std::uint64_t machine_memory() {
  scratch_dir dir("natjoin_memory_limit");
  shown_system none(dir.path(), {});
  return memory_limit(none);
}

TEST(MemoryLimit, TheLeastOfTheGroupsAboveAndTheMachine) {
  scratch_dir dir("natjoin_memory_limit");
  const std::uint64_t machine = machine_memory();
  ASSERT_GT(machine, 0u);
  const struct {
    const char* what;
    std::map<std::string, std::string> shown;
    std::uint64_t want;
  } cases[] = {
      {"cgroup v2", {{"/proc/self/cgroup", "0::/box/run\n"}, {"/sys/fs/cgroup/box/run/memory.max", "50000000\n"}},
       50000000},
      {"v2, the group above less", {{"/proc/self/cgroup", "0::/box/run\n"},
                                     {"/sys/fs/cgroup/box/run/memory.max", "max\n"},
                                     {"/sys/fs/cgroup/box/memory.max", "70000000\n"}},
       70000000},
      {"v2 without a limit", {{"/proc/self/cgroup", "0::/box\n"}, {"/sys/fs/cgroup/box/memory.max", "max\n"}},
       machine},
      {"cgroup v1", {{"/proc/self/cgroup", "5:cpu,memory:/docker/abc\n4:pids:/x\n"},
                     {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "123456789\n"}},
       123456789},
      {"v1, unlimited", {{"/proc/self/cgroup", "4:memory:/\n"},
                         {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       machine},
      {"no group file", {}, machine},
      {"a limit past the machine's", {{"/proc/self/cgroup", "0::/big\n"},
                                      {"/sys/fs/cgroup/big/memory.max", "99999999999999999\n"}},
       machine},
  };
  // In the second case the run's own group says "max", so the 70000000 of /box above it holds.
  // Limits larger than the machine's memory give way to the machine's figure.
  for (const auto& c : cases) {
    shown_system files(dir.path(), c.shown);
    EXPECT_EQ(memory_limit(files), c.want) << c.what;
  }
}

TEST(MemoryLimit, ARunPastItsGroupsLimitEndsForWantOfMemory) {
  // A container limits the run to 64 MB; the later table's text alone takes
  // more. The run says so and exits 1, before the kernel would have to end
  // it, and leaves no output. Under a limit it fits, the run is whole.
  scratch_dir dir("natjoin_memory_limit");
  const std::filesystem::path in = dir / "in", out = dir / "out";
  std::string input = "T\nt(a int)\n1\n\nu(a int, b char(60))\n";
  const std::string value(60, 'v');
  // Each row is 63 bytes, a digit, a comma, 60 letters and a line feed, so the text is 94,500,000
  // bytes: over the first limit and far under the second.
  for (int r = 0; r < 1500000; ++r) input += std::to_string(r % 7) + "," + value + "\n";
  write_file(in, input);
  // Named strings, since argv keeps pointers into them through both runs.
  const std::string path_in = in.string(), path_out = out.string();
  const char* argv[] = {"natjoin", path_in.c_str(), path_out.c_str(), nullptr};
  // The small limit comes first: once the second run has written the output, its absence could no
  // longer be checked.
  for (const char* limit : {"64000000", "2000000000"}) {
    shown_system files(dir.path(), {{"/proc/self/cgroup", "0::/box\n"},
                                    {"/sys/fs/cgroup/box/memory.max", std::string(limit) + "\n"}});
    std::ostringstream console;
    const int status = program_main(3, argv, console, files);
    if (std::string(limit) == "64000000") {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(console.str(), "Nincs eleg memoria!\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    } else {
      EXPECT_EQ(status, 0) << console.str();
      EXPECT_TRUE(std::filesystem::exists(out));
    }
  }
}

}  // namespace

}  // namespace natjoin
