// io/staged_pages: the large pages of a file written at offsets by many threads, those that several writes share gathered until whole, so that each page is written by one thread. Allocates only in make_room; safe from several threads but where a call says otherwise.
#ifndef NATJOIN_IO_STAGED_PAGES_H
#define NATJOIN_IO_STAGED_PAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "io/file_system.h"

namespace natjoin {

// Where many threads copy their bytes into a file's pages through memory,
// a large page that two of them write is made by one while the other
// waits for it, and on these machines making a page costs more than
// copying into it: each page is written by one thread instead. The page
// the bytes taken so far end within, shared by the write that ends there
// and the next, is gathered in a slot of its own until its last byte has
// come, then handed whole to the write that brought it. Where no slot is
// free, the page is not gathered and its writes go to the file as they
// come, as they would without this.
class staged_pages {
 public:
  // The bytes of a page: the large pages the system holds a file's pages in.
  static constexpr std::size_t page = file_system::large_page;

  // How many pages may be gathered at once: more than twice the writes of
  // every processor in flight, each of which ends within at most two.
  static constexpr std::size_t slots = 64;

  staged_pages() = default;
  ~staged_pages();
  staged_pages(const staged_pages&) = delete;
  staged_pages& operator=(const staged_pages&) = delete;

  // Takes the slots' memory, touched only as they are used; false where
  // it cannot be had. Once only, before any other call.
  bool make_room();

  // The file's first `end` bytes are written otherwise: the page `end` is
  // within is gathered from `end` on. Before any taken(); one thread.
  void written_before(std::uint64_t end);

  // The bytes from `from` to `to` are taken for one write, the file's
  // next: a page the bytes go past is complete once its bytes are all
  // copied; the page `to` is within, if it is not at its start, is
  // gathered where a slot is free. One thread at a time.
  // REQUIRES: `from` is where the bytes taken before end; from <= to.
  void taken(std::uint64_t from, std::uint64_t to);

  // A gathered page's bytes, for its writer to write at `offset`.
  struct whole {
    std::uint64_t offset = 0;
    const char* data = nullptr;
    std::size_t n = 0;
    std::size_t slot = slots;
  };

  // Copies the `n` bytes at `data`, at offset `at` of the file, into the
  // page they are within, where it is gathered; false where it is not,
  // and the caller writes them itself. Where they are the page's last,
  // `done` gets its bytes, for the caller to write and then release().
  // REQUIRES: the bytes are within one page, taken, copied once.
  bool gather(std::uint64_t at, const char* data, std::size_t n, whole& done);

  // Frees the slot of a page given by gather() or rest(), once written.
  void release(const whole& w);

  // The bytes gathered of the page the file ends within, if any, for the
  // caller to write and then release(). No gather() may run.
  bool rest(whole& w);

 private:
  static constexpr std::uint64_t none = UINT64_MAX;

  // A page being gathered: its number, the first byte of it gathered, how
  // many have come, and where they end once the page is complete (0 while
  // the file's bytes end within it).
  struct slot {
    std::uint64_t number = none;
    std::size_t from = 0, came = 0, end = 0;
  };

  // The slot page `number` is gathered in, or slots. REQUIRES: mutex_ held.
  std::size_t slot_of(std::uint64_t number) const;

  // A free slot for page `number`, gathered from `from` on; slots where
  // none is free. REQUIRES: mutex_ held.
  std::size_t open(std::uint64_t number, std::size_t from);

  // Whether slot `s` has all its bytes; if so, fills `done`.
  // REQUIRES: mutex_ held.
  bool complete(std::size_t s, whole& done) const;

  std::mutex mutex_;
  char* room_ = nullptr;
  std::array<slot, slots> slots_;
  // The free slots, the one freed last on top, so that only as many
  // slots' memory is touched as are in use at once.
  std::array<std::size_t, slots> free_{};
  std::size_t free_count_ = 0;
  // The page the bytes taken so far end within, if they end within one,
  // and its slot (slots where it is not gathered).
  std::uint64_t open_page_ = none;
  std::size_t open_slot_ = slots;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_STAGED_PAGES_H
