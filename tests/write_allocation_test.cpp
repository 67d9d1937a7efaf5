// The rule of the write step: once a run is loaded, writing it allocates
// nothing. This test binary counts every allocation while it is armed: its
// own operator new and delete stand in for the library's, and the program's
// own calls to malloc, calloc, realloc, mmap and mremap go through the
// wrappers below (the link gives them with --wrap; see CMakeLists.txt).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include "io/output_file.h"
#include "io/string_io.h"
#include "pipeline/pipeline.h"
#include "program/program.h"
#include "test_files.h"
#include "text/writer.h"

using namespace natjoin;

namespace {

// Atomic: the workers a join is written on allocate, if they do, on threads
// of their own.
std::atomic<bool> armed{false};
std::atomic<std::size_t> allocations{0};

void count() {
  if (armed) ++allocations;
}

}  // namespace

// The replacements take their memory from malloc and give it back with
// free, on purpose; GCC, seeing both sides inlined, takes the pair for a
// mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  count();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  count();
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_mmap(void*, std::size_t, int, int, int, off_t);
void* __real_mremap(void*, std::size_t, std::size_t, int, ...);

void* __wrap_malloc(std::size_t n) {
  count();
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  count();
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  count();
  return __real_realloc(p, n);
}
void* __wrap_mmap(void* at, std::size_t n, int prot, int flags, int fd, off_t offset) {
  count();
  return __real_mmap(at, n, prot, flags, fd, offset);
}
void* __wrap_mremap(void* old, std::size_t old_size, std::size_t size, int flags, ...) {
  count();
  void* to = nullptr;
  if (flags & MREMAP_FIXED) {
    std::va_list rest;
    va_start(rest, flags);
    to = va_arg(rest, void*);
    va_end(rest);
  }
  return __real_mremap(old, old_size, size, flags, to);
}
}

namespace {

// A sink that compares what it is given with the text it expects, taking no
// memory for it.
class expecting_sink : public byte_sink {
 public:
  explicit expecting_sink(const std::string& want) : want_(want) {}

  status append(const char* data, std::size_t n) override {
    if (n > want_.size() - at_ || want_.compare(at_, n, data, n) != 0) same_ = false;
    at_ += n;
    return status();
  }

  // Whether it was given exactly the text it expects.
  bool got_all() const { return same_ && at_ == want_.size(); }

 private:
  const std::string& want_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// Loads `input`, then writes it armed: no allocation may happen, and the
// output must be what an unarmed run gives.
void expect_write_allocates_nothing(const std::string& input, const std::string& label) {
  std::string want;
  {
    string_source in(input);
    string_sink out;
    std::ostringstream console;
    ASSERT_EQ(run_join_reported(in, out, console), 0) << label;
    want = out.text();
  }
  // Held, as from a pipe; and read again for each pass, as from a regular
  // file, in the reader's blocks and in stretches of a few bytes.
  string_source held(input);
  string_file file(input), small_stretches(input, 7);
  const std::pair<byte_source*, const char*> sources[] = {
      {&held, "held"}, {&file, "read again"}, {&small_stretches, "read again in small stretches"}};
  // And read again on four workers, in parts of a line or two.
  string_file on_workers(input);
  struct way {
    byte_source* in;
    const char* how;
    std::size_t threads, part_bytes;
  };
  const way ways[] = {{sources[0].first, sources[0].second, 1, reread_part_text},
                      {sources[1].first, sources[1].second, 1, reread_part_text},
                      {sources[2].first, sources[2].second, 1, reread_part_text},
                      {&on_workers, "read again on four workers", 4, 16}};
  for (const auto& [in, how, threads, part_bytes] : ways) {
    loaded_run run;
    ASSERT_TRUE(load_run(*in, run, max_rows, threads, part_bytes).ok()) << label << ", " << how;
    expecting_sink sink(want);
    block_writer writer(sink);
    allocations = 0;
    armed = true;
    const status written = write_run(run, writer);
    armed = false;
    EXPECT_EQ(allocations, 0u) << label << ", " << how;
    EXPECT_TRUE(written.ok()) << label << ", " << how;
    EXPECT_TRUE(sink.got_all()) << label << ", " << how;
  }
}

TEST(WriteAllocation, TheCountSeesAllocations) {
  // The hooks are in place: a writer's block (the program's own arrays)
  // and a long string (operator new) are counted.
  string_sink sink;
  allocations = 0;
  armed = true;
  auto writer = std::make_unique<block_writer>(sink);
  std::string text(1000, 'x');
  armed = false;
  EXPECT_GE(allocations, 3u);
  EXPECT_EQ(text.size(), 1000u);
}

TEST(WriteAllocation, TheExamplesAreWrittenWithoutAllocating) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NATJOIN_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    expect_write_allocates_nothing(read_file(entry.path()), entry.path().filename().string());
    ++examples;
  }
  EXPECT_GE(examples, 5);  // the examples were found
}

TEST(WriteAllocation, WideRowsAreWrittenWithoutAllocating) {
  const std::string big(20 << 20, 'v'), mb(1 << 20, 'w'), three(3 << 20, 'x');
  // A value of 20 MB joined with a one-row table: a prefix too long to keep.
  expect_write_allocates_nothing("T\nt(a int, b int)\n" + big + ",1\n\nu(b int, c int)\n1,x\n",
                                 "20 MB prefix");
  // 40 one-row tables of 1 MB values: one joined row of 40 MB.
  std::string forty = "T\n";
  for (int i = 0; i < 40; ++i)
    forty.append("t").append(std::to_string(i)).append("(a").append(std::to_string(i))
        .append(" int)\n").append(mb).append("\n\n");
  expect_write_allocates_nothing(forty, "40 tables of 1 MB");
  // Short prefixes, and a last table's part of 3 MB: in one stretch, then
  // in several runs (the key in the middle of its row).
  expect_write_allocates_nothing("T\nt(a int)\n1\n2\n\nu(a int, b int)\n1," + three + "\n2,y\n",
                                 "3 MB part, one run");
  expect_write_allocates_nothing(
      "T\nt(a int)\n1\n2\n\nu(b int, a int, c int)\n" + three + ",1,z\n" + "q,2," + three + "\n",
      "3 MB part, two runs");
  // Values holding commas, and a key from two tables.
  expect_write_allocates_nothing(
      "T\nt1(a int, c int)\n1,x,y\n1,z\n\nt2(a int, b int)\n1,p\n1,q\n\n"
      "t3(b int, c int)\np,z\nq,x,y\n",
      "commas and a key from two tables");
}

TEST(WriteAllocation, ManyRowsAreWrittenWithoutAllocating) {
  // 20,000 first rows, each with its own prefix, two rows each: the batch
  // ends early where its prefixes reach their limit, and blocks are handed
  // over many times.
  std::string input = "T\nt(k int, a char(40))\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i) + "," + std::string(40, static_cast<char>('a' + i % 26)) + "\n";
  input += "\nu(k int, b int)\n";
  for (int i = 0; i < 20000; ++i)
    input += std::to_string(i) + ",1\n" + std::to_string(i) + ",2\n";
  expect_write_allocates_nothing(input, "many rows");
  // A first table of many parts, keyed by two later tables, one of them
  // with groups of one row.
  std::string parts = "T\nt(k int, j int)\n";
  for (int i = 0; i < 150000; ++i)
    parts += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  parts += "\nu(k int, b int)\n";
  for (int i = 0; i < 150000; i += 3) parts += std::to_string(i) + ",1\n";
  parts += "\nv(j int, c int)\n1,x\n1,y\n2,z\n";
  expect_write_allocates_nothing(parts, "many parts");
}

// A file system without unnamed files: its O_TMPFILE is refused, as some
// file systems refuse it, and the output's new file is a hidden one. It
// allocates nothing of its own.
class no_unnamed_files : public file_system {
 protected:
  int raw_open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return file_system::raw_open(path, flags, mode);
  }
};

TEST(WriteAllocation, AnOutputFileIsWrittenAndPutInPlaceWithoutAllocating) {
  namespace fs = std::filesystem;
  const scratch_dir dir("natjoin_write_allocation");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "out";
  no_unnamed_files without_unnamed;
  for (file_system* files : {&file_system::system(), static_cast<file_system*>(&without_unnamed)}) {
    for (bool existed : {false, true}) {
      fs::remove(path);
      if (existed) write_file(path, "previous\n");
      output_file out(*files);
      ASSERT_TRUE(out.open(path).ok());
      allocations = 0;
      armed = true;
      const bool written = out.begin().ok() && out.append("new\n", 4).ok() && out.commit().ok();
      armed = false;
      EXPECT_TRUE(written);
      EXPECT_EQ(allocations, 0u) << (files == &without_unnamed ? "hidden" : "unnamed")
                                 << (existed ? ", existed" : ", new");
      EXPECT_EQ(read_file(path), "new\n");
    }
  }
}

}  // namespace
