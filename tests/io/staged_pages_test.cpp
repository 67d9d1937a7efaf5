// The large pages that writes at offsets share, gathered until whole: the
// pieces of writes of every size, copied on several threads in any order,
// give back each byte once, and each page by one write where a slot is
// free; past the slots, pages go as they come, their bytes still right.
#include "io/staged_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace natjoin {

namespace {

constexpr std::size_t page = staged_pages::page;

// A file's bytes as written in memory: what each write put where, and
// how many writes each page took.
class written_file {
 public:
  explicit written_file(std::size_t size) : bytes_(size, '\0'), writes_(size / page + 1, 0) {}

  void write(std::uint64_t offset, const char* data, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::uint64_t p = offset / page; p * page < offset + n; ++p) ++writes_[p];
  }
  const std::string& bytes() const { return bytes_; }
  int writes_of(std::size_t p) const { return writes_[p]; }

 private:
  std::mutex mutex_;
  std::string bytes_;
  std::vector<int> writes_;
};

// One write's bytes as the file's writer cuts them: a page's bytes, or
// all the pages it covers whole.
struct piece {
  std::uint64_t at;
  std::size_t n;
};
std::vector<piece> pieces_of(std::uint64_t at, std::size_t n) {
  std::vector<piece> out;
  while (n > 0) {
    const std::size_t within = static_cast<std::size_t>(at % page);
    const std::size_t k = within == 0 && n >= page ? n / page * page : std::min(n, page - within);
    out.push_back({at, k});
    at += k;
    n -= k;
  }
  return out;
}

// Copies `p` of `text` as the file's writer does: gathered, the page given
// back written whole, or written as it is.
void copy_piece(staged_pages& staged, written_file& file, const std::string& text, const piece& p) {
  staged_pages::whole done;
  if (p.n % page != 0 && staged.gather(p.at, text.data() + p.at, p.n, done)) {
    if (done.n > 0) {
      file.write(done.offset, done.data, done.n);
      staged.release(done);
    }
    return;
  }
  file.write(p.at, text.data() + p.at, p.n);
}

std::string text_of(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  return text;
}

TEST(StagedPages, WritesOfEverySizeOnThreadsGiveEachPageOnce) {
  struct shape {
    const char* name;
    std::size_t before;  // bytes written before the writes at offsets
    std::size_t least, most;  // a write's size
  };
  const std::vector<shape> shapes = {
      {"small writes, many to a page", 5, 1, 300000},
      {"writes about a page", 0, page - 5000, page + 5000},
      {"writes of many pages", page + 17, 3 * page, 5 * page},
      {"pages exactly", 0, page, page},
      {"empty writes among them", 3, 0, 2},
  };
  for (const shape& s : shapes) {
    for (const std::size_t threads : {1, 4}) {
      std::mt19937_64 random(threads * 31 + s.before);
      std::vector<piece> writes;
      std::uint64_t end = s.before;
      while (end < 20 * page && writes.size() < 5000) {
        const std::size_t n = s.least + random() % (s.most - s.least + 1);
        writes.push_back({end, n});
        end += n;
      }
      const std::string text = text_of(end);
      written_file file(end);
      file.write(0, text.data(), s.before);
      staged_pages staged;
      ASSERT_TRUE(staged.make_room());
      staged.written_before(s.before);
      // Writes are taken in order, a few at a time, and their pieces copied
      // in any order on every thread, as the workers of a pass do.
      for (std::size_t w = 0; w < writes.size();) {
        const std::size_t batch = std::min<std::size_t>(writes.size() - w, 1 + random() % 8);
        std::vector<piece> todo;
        for (std::size_t i = w; i < w + batch; ++i) {
          staged.taken(writes[i].at, writes[i].at + writes[i].n);
          for (const piece& p : pieces_of(writes[i].at, writes[i].n)) todo.push_back(p);
        }
        w += batch;
        std::shuffle(todo.begin(), todo.end(), random);
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < threads; ++t)
          running.emplace_back([&, t] {
            for (std::size_t i = t; i < todo.size(); i += threads) copy_piece(staged, file, text, todo[i]);
          });
        for (std::thread& r : running) r.join();
      }
      staged_pages::whole rest;
      if (staged.rest(rest)) {
        file.write(rest.offset, rest.data, rest.n);
        staged.release(rest);
      }
      EXPECT_TRUE(file.bytes() == text) << s.name << ", " << threads << " threads";
      // The page the bytes before end within was partly theirs.
      for (std::size_t p = s.before / page + (s.before % page != 0 ? 1 : 0); p * page < end; ++p)
        EXPECT_EQ(file.writes_of(p), 1) << s.name << ", " << threads << " threads, page " << p;
    }
  }
}

TEST(StagedPages, PagesPastTheSlotsGoAsTheyComeTheirBytesRight) {
  // Every write taken before any is copied: each leaves a page open, and
  // past the slots those pages are not gathered.
  const std::size_t writes = staged_pages::slots + 20;
  const std::size_t n = page + page / 2 + 11;
  const std::string text = text_of(writes * n);
  written_file file(text.size());
  staged_pages staged;
  ASSERT_TRUE(staged.make_room());
  staged.written_before(0);
  std::vector<piece> todo;
  for (std::size_t i = 0; i < writes; ++i) {
    staged.taken(i * n, (i + 1) * n);
    for (const piece& p : pieces_of(i * n, n)) todo.push_back(p);
  }
  std::reverse(todo.begin(), todo.end());
  for (const piece& p : todo) copy_piece(staged, file, text, p);
  staged_pages::whole rest;
  if (staged.rest(rest)) {
    file.write(rest.offset, rest.data, rest.n);
    staged.release(rest);
  }
  EXPECT_TRUE(file.bytes() == text);
  int shared = 0;
  for (std::size_t p = 0; p * page < text.size(); ++p) shared += file.writes_of(p) > 1;
  EXPECT_GT(shared, 0);
  // Every slot is free again: as many pages are gathered once more, each
  // write of a page's size leaving the page it ends within open.
  const std::uint64_t from = text.size();
  const std::string more = text_of(from + (staged_pages::slots + 1) * page);
  for (std::size_t i = 0; i < staged_pages::slots; ++i) staged.taken(from + i * page, from + (i + 1) * page);
  for (std::size_t i = 1; i <= staged_pages::slots; ++i) {
    const std::uint64_t at = from + i * page;
    staged_pages::whole done;
    EXPECT_TRUE(staged.gather(at, more.data() + at, page - at % page, done)) << "page " << at / page;
    EXPECT_EQ(done.n, 0u);
  }
}

}  // namespace

}  // namespace natjoin
