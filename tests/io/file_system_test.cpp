// The file_system's public calls: each made again where a signal
// interrupts it, close alone excepted, and passed on as it is where it
// fails otherwise.
#include "io/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "failing_file_system.h"

namespace natjoin {

namespace {

namespace fs = std::filesystem;

// A fresh directory holding the file "f" of three bytes, open for reading
// and writing without waiting; both gone at the end of the test.
class scratch_file {
 public:
  // Assertions that end a test can't be used in a constructor, so a failure is only left in the
  // members: if mkdtemp fails, dir_ stays empty and fd_ stays -1, and ok() gives false. mkdtemp
  // writes the name it chose over the X's in place, hence a string of its own and not a constant.
  scratch_file() {
    std::string pattern = (fs::temp_directory_path() / "natjoin_file_system_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/f";
    // The stream is a temporary, flushed and closed at the end of this statement, so the three
    // bytes are in the file before it is opened below.
    std::ofstream(path_, std::ios::binary) << "abc";
    // O_NONBLOCK is there for the set_blocking case, which has to find the flag set to show that
    // it was cleared.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  // The whole directory goes, since some cases leave a link or a renamed file beside "f". The
  // error code keeps remove_all from throwing out of a destructor.
  ~scratch_file() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // A copy would close the same descriptor number a second time and remove the directory under the
  // original.
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // For a test that closed the descriptor itself.
  void forget_fd() { fd_ = -1; }

 private:
  std::string dir_, path_;
  // -1 while no descriptor is held: the open failed, or the test gave it up.
  int fd_ = -1;
};

// A public call of the file system, made on the scratch file: it succeeds
// where `succeeds` gives true, making `raw_calls` calls `which` when none
// of them fails.
struct public_call {
  const char* name;
  call which;
  // How many raw calls one undisturbed public call takes: 2 for set_blocking, which reads the
  // flags and then writes them back, 1 for the others.
  long raw_calls;
  // Checks the effect on the file as well as the return value, and may change, rename or remove
  // the file, so each use needs a fresh scratch_file.
  std::function<bool(file_system&, const scratch_file&)> succeeds;
};

// Built once, at the first use, and shared by the tests; the lambdas capture nothing, so one run
// leaves nothing behind for the next.
const std::vector<public_call>& public_calls() {
  static const std::vector<public_call> calls = {
      {"open", call::open, 1,
       [](file_system& f, const scratch_file& s) {
         // A second descriptor on the same file, closed here because the scratch_file closes only
         // its own.
         const int fd = f.open(s.path().c_str(), O_RDONLY | O_CLOEXEC);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"read", call::read, 1,
       [](file_system& f, const scratch_file& s) {
         char to[4];
         // Room for 4 but only 3 bytes in the file: the short count has to come back as it is.
         return f.read(s.fd(), to, 4) == 3;
       }},
      {"pread", call::pread, 1,
       [](file_system& f, const scratch_file& s) {
         char to[4];
         // From offset 1 only "bc" is left, so 2 of the 4 bytes asked for.
         return f.pread(s.fd(), to, 4, 1) == 2;
       }},
      {"write", call::write, 1,
       [](file_system& f, const scratch_file& s) { return f.write(s.fd(), "xy", 2) == 2; }},
      {"pwrite", call::pwrite, 1,
       [](file_system& f, const scratch_file& s) {
         // Two bytes at offset 2 replace the "c" and add one more, "abxy", so the size goes from 3
         // to 4.
         return f.pwrite(s.fd(), "xy", 2, 2) == 2 && fs::file_size(s.path()) == 4;
       }},
      {"fallocate", call::fallocate, 1,
       [](file_system& f, const scratch_file& s) {
         return f.fallocate(s.fd(), 0, 8192) == 0 && fs::file_size(s.path()) == 8192;
       }},
      {"map_for_writing", call::map, 1,
       [](file_system& f, const scratch_file& s) {
         void* const at = f.map_for_writing(s.fd(), 0, file_system::large_page);
         if (at == nullptr) return false;
         // Touching a page wholly past the end of the file would raise SIGBUS, though the mapping
         // is a large page long.
         static_cast<char*>(at)[1] = 'B';  // within the file's three bytes
         ::munmap(at, file_system::large_page);
         std::ifstream in(s.path(), std::ios::binary);
         std::string text(3, '\0');
         in.read(text.data(), 3);
         // The address is used only as a number here, the mapping being gone. The text read back
         // through the file, "abc" with byte 1 replaced, shows that writes to the mapping reach
         // the file.
         return reinterpret_cast<std::uintptr_t>(at) % file_system::large_page == 0 && text == "aBc";
       }},
      {"unmap", call::unmap, 1,
       [](file_system& f, const scratch_file&) {
         // Mapped directly, so that the unmapping is the only call made through the file system
         // under test.
         void* const at = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return at != MAP_FAILED && f.unmap(at, 4096) == 0;
       }},
      {"fstat", call::fstat, 1,
       [](file_system& f, const scratch_file& s) {
         struct stat st;
         return f.fstat(s.fd(), &st) == 0 && st.st_size == 3;
       }},
      {"stat", call::stat, 1,
       [](file_system& f, const scratch_file& s) {
         struct stat st;
         return f.stat(s.path().c_str(), &st) == 0 && st.st_size == 3;
       }},
      {"lstat", call::lstat, 1,
       [](file_system& f, const scratch_file& s) {
         struct stat st;
         return f.lstat(s.path().c_str(), &st) == 0 && st.st_size == 3;
       }},
      {"poll", call::poll, 1,
       [](file_system& f, const scratch_file& s) {
         pollfd p{s.fd(), POLLIN, 0};
         // A regular file always polls as readable, so a timeout of 0 still gives one ready
         // descriptor.
         return f.poll(&p, 1, 0) == 1;
       }},
      {"realpath", call::realpath, 1,
       [](file_system& f, const scratch_file& s) {
         std::string real;
         // Compared with the canonical path, since the temporary directory may itself be reached
         // through a link.
         return f.realpath(s.path().c_str(), real) == 0 && real == fs::canonical(s.path()).string();
       }},
      {"unlink", call::unlink, 1,
       [](file_system& f, const scratch_file& s) {
         return f.unlink(s.path().c_str()) == 0 && !fs::exists(s.path());
       }},
      {"ftruncate", call::ftruncate, 1,
       [](file_system& f, const scratch_file& s) {
         return f.ftruncate(s.fd(), 1) == 0 && fs::file_size(s.path()) == 1;
       }},
      {"readlink", call::readlink, 1,
       [](file_system& f, const scratch_file& s) {
         const std::string link = s.path() + ".link";
         std::string target;
         // The target comes back as the text stored in the link, "f", not resolved to a full path.
         return ::symlink("f", link.c_str()) == 0 && f.readlink(link.c_str(), target) == 0 &&
                target == "f";
       }},
      {"linkat", call::linkat, 1,
       [](file_system& f, const scratch_file& s) {
         const std::string to = s.path() + ".hard";
         return f.linkat(AT_FDCWD, s.path().c_str(), AT_FDCWD, to.c_str(), 0) == 0 &&
                fs::equivalent(to, s.path());
       }},
      {"rename", call::rename, 1,
       [](file_system& f, const scratch_file& s) {
         const std::string to = s.path() + ".moved";
         return f.rename(s.path().c_str(), to.c_str()) == 0 && fs::file_size(to) == 3 &&
                !fs::exists(s.path());
       }},
      {"fchmod", call::fchmod, 1,
       [](file_system& f, const scratch_file& s) {
         struct stat st;
         // fchmod ignores the umask, so the mode must match exactly; the mask drops the file type
         // bits that st_mode also holds.
         return f.fchmod(s.fd(), 0604) == 0 && ::fstat(s.fd(), &st) == 0 &&
                (st.st_mode & 07777) == 0604;
       }},
      {"fchown", call::fchown, 1,
       [](file_system& f, const scratch_file& s) {
         // To the owner it has: allowed to anyone.
         struct stat st;
         return ::fstat(s.fd(), &st) == 0 && f.fchown(s.fd(), st.st_uid, st.st_gid) == 0;
       }},
      {"set_blocking", call::fcntl, 2,
       [](file_system& f, const scratch_file& s) {
         return f.set_blocking(s.fd()) == 0 && (::fcntl(s.fd(), F_GETFL) & O_NONBLOCK) == 0;
       }},
      {"descriptor_open", call::fcntl, 1,
       [](file_system& f, const scratch_file& s) { return f.descriptor_open(s.fd()); }},
  };
  return calls;
}

// Interrupted once, or again each time it is made again: the call is made
// until it goes through, however many signals come in a row.
TEST(FileSystem, ACallASignalInterruptsIsMadeAgainUntilItGoesThrough) {
  // Several interruptions in a row tell a loop from a single second try.
  for (const int times : {1, 2, 5}) {
    for (const public_call& c : public_calls()) {
      scratch_file file;
      ASSERT_TRUE(file.ok());
      failing_file_system files;
      files.interrupt(c.which, times);
      EXPECT_TRUE(c.succeeds(files, file)) << c.name << ", interrupted " << times << " times";
      // Each raw call is interrupted `times` times and then goes through: with 5 interruptions,
      // read is made 6 times and set_blocking's fcntl 12.
      EXPECT_EQ(files.made(c.which), (times + 1) * c.raw_calls)
          << c.name << ", interrupted " << times << " times";
    }
  }
}

// EBADF: the failure descriptor_open takes for a closed descriptor.
TEST(FileSystem, AnyOtherFailureIsPassedOnAndNotMadeAgain) {
  for (const public_call& c : public_calls()) {
    scratch_file file;
    ASSERT_TRUE(file.ok());
    failing_file_system files;
    files.fail(c.which, 0, EBADF);
    EXPECT_FALSE(c.succeeds(files, file)) << c.name;
    // errno is still that of the failed call, because each check stops at its first failure and
    // makes no further system call that could overwrite it.
    EXPECT_EQ(errno, EBADF) << c.name;
    // One call even for set_blocking: when reading the flags fails, writing them is not tried.
    EXPECT_EQ(files.made(c.which), 1) << c.name;
  }
}

// readlink cuts a long target to the buffer without an error, so a full buffer has to be taken as
// perhaps incomplete and the call repeated with a larger one. The target need not exist for the
// link to be made.
TEST(FileSystem, ALinkLongerThanAFirstGuessIsReadWhole) {
  scratch_file file;
  ASSERT_TRUE(file.ok());
  const std::string text(1000, 'x'), link = file.path() + ".link";
  ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
  failing_file_system files;
  std::string target;
  EXPECT_EQ(files.readlink(link.c_str(), target), 0);
  EXPECT_EQ(target, text);
  EXPECT_GE(files.made(call::readlink), 2);  // the first buffer was too small
}

TEST(FileSystem, AnInterruptedCloseIsNotMadeAgain) {
  scratch_file file;
  ASSERT_TRUE(file.ok());
  failing_file_system files;
  // Two interruptions are set up though one is expected to be used, so a repeated close would be
  // interrupted too and show in the count.
  files.interrupt(call::close, 2);
  EXPECT_EQ(files.close(file.fd()), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(files.made(call::close), 1);
  // Closed all the same, as on Linux: a second close might close another
  // file's descriptor.
  EXPECT_EQ(::fcntl(file.fd(), F_GETFD), -1);
  // The number is already free; the destructor closing it again could hit a descriptor opened
  // since.
  file.forget_fd();
}

}  // namespace

}  // namespace natjoin
