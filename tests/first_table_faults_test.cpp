// The first table, read again from the file for each pass, where a read
// goes wrong, or the file changes, away from its first block: in its rows
// while the first read checks them, and outside its rows where only the
// file's size tells.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "io/file_system.h"
#include "program/program.h"

namespace natjoin {

namespace {

namespace fs = std::filesystem;

// The operating system's calls, but for two: reads from the front fail
// with EIO from byte `fail_reads_from` of the file on, and `before_pread`,
// if set, is called before each read by offset with its number.
class faulty_files : public file_system {
 public:
  std::uint64_t fail_reads_from = UINT64_MAX;
  std::function<void(long)> before_pread;

  ssize_t read(int fd, void* to, std::size_t n) override {
    std::uint64_t& at = read_so_far_[fd];
    if (at >= fail_reads_from) {
      errno = EIO;
      return -1;
    }
    if (n > fail_reads_from - at) n = static_cast<std::size_t>(fail_reads_from - at);
    const ssize_t got = file_system::read(fd, to, n);
    if (got > 0) at += static_cast<std::uint64_t>(got);
    return got;
  }

  ssize_t pread(int fd, void* to, std::size_t n, off_t offset) override {
    if (before_pread) before_pread(preads_++);
    return file_system::pread(fd, to, n, offset);
  }

 private:
  std::map<int, std::uint64_t> read_so_far_;
  long preads_ = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A scratch directory of its own for each test, with an input and an
// output path in it.
class FirstTableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("natjoin_first_table_faults_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path in() const { return dir_ / "in"; }
  fs::path out() const { return dir_ / "out"; }

  fs::path dir_;
};

// A read from the front that fails inside the first table's rows, past the
// reader's first block, while the first read checks them (the reader
// takes 1 MiB a block): the run fails with the read message, and the
// output is as it was, or not there if it was not.
TEST_F(FirstTableFiles, AReadFailingInTheFirstTablesRowsFailsTheRun) {
  std::string input = "T\nt(a int, b int)\n";
  for (int i = 1000000; input.size() < (5u << 19); ++i)
    input += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  input += "\nu(b int, c int)\n1,x\n2,y\n";
  const std::string earlier = "the output of an earlier run\n";
  // In a row of the second block; where the third block begins.
  for (std::uint64_t at : {(std::uint64_t(3) << 19) + 3, std::uint64_t(2) << 20}) {
    ASSERT_LT(at, input.find("\n\n"));  // within the first table's rows
    for (bool existing : {false, true}) {
      write_file(in(), input);
      fs::remove(out());
      if (existing) write_file(out(), earlier);
      faulty_files files;
      files.fail_reads_from = at;
      const std::string input_path = in().string(), output_path = out().string();
      const char* argv[] = {"natjoin", input_path.c_str(), output_path.c_str(), nullptr};
      std::ostringstream console;
      const std::string where =
          "failing at byte " + std::to_string(at) + (existing ? ", existing output" : "");
      EXPECT_EQ(program_main(3, argv, console, files), 1) << where;
      EXPECT_EQ(console.str(), "Hiba a bemeneti file olvasasakor!\n") << where;
      if (existing) {
        EXPECT_TRUE(read_file(out()) == earlier) << where << ": the output was changed";
      } else {
        EXPECT_FALSE(fs::exists(out())) << where << ": the output was made";
      }
    }
  }
}

// Bytes appended to the file after the first table, its modification time
// then put back, before a read by offset: the bytes read again are those
// the first read saw, and the time is as it was; only the file's size
// tells that it changed, and the run fails.
TEST_F(FirstTableFiles, AFileGrownWithItsTimeKeptFailsTheRun) {
  const std::string input = "T\nt(a int, b int)\n1,2\n3,4\n\nu(b int, c int)\n2,x\n4,y\n";
  const std::string path = in().string();
  auto grow_keeping_time = [&] {
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::app) << "4,z\n";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_GT(after.st_size, before.st_size);
  };
  // The reads by offset of a run without a change: the echo's, the result's.
  write_file(in(), input);
  long reads = 0;
  faulty_files counting;
  counting.before_pread = [&](long) { ++reads; };
  ASSERT_EQ(join_files(path, out().string(), counting), status());
  ASSERT_EQ(reads, 2);
  for (long k = 0; k < reads; ++k) {
    write_file(in(), input);
    fs::remove(out());
    faulty_files files;
    files.before_pread = [&](long n) {
      if (n == k) grow_keeping_time();
    };
    EXPECT_EQ(join_files(path, out().string(), files), status::read_failed())
        << "grown before read by offset " << k;
    EXPECT_FALSE(fs::exists(out())) << "grown before read by offset " << k;
  }
}

}  // namespace

}  // namespace natjoin
