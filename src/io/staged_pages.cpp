/*
 * Takes each page that several writes share through one slot: taken() opens it and later fixes its
 * end, gather() copies and counts bytes, and the call whose count reaches that end gets the page
 * to write, after which release() frees the slot. The mutex guards the slot table, the free stack
 * and the open page, but not the copying. A write's taken() comes before its gather(), which finds
 * only pages already opened.
 */
#include "io/staged_pages.h"

#include <cassert>
#include <cstring>

#include "base/big_block.h"

namespace natjoin {

staged_pages::~staged_pages() {
  if (room_ != nullptr) free_block(room_, slots * page);
}

bool staged_pages::make_room() {
  assert(room_ == nullptr);
  room_ = static_cast<char*>(resize_block(nullptr, 0, slots * page));
  if (room_ == nullptr) return false;
  free_count_ = slots;
  for (std::size_t i = 0; i < slots; ++i) free_[i] = slots - 1 - i;
  return true;
}

std::size_t staged_pages::slot_of(std::uint64_t number) const {
  if (number == open_page_) return open_slot_;
  for (std::size_t s = 0; s < slots; ++s)
    if (slots_[s].number == number) return s;
  return slots;
}

std::size_t staged_pages::open(std::uint64_t number, std::size_t from) {
  if (free_count_ == 0) return slots;
  const std::size_t s = free_[--free_count_];
  slots_[s] = slot{number, from, 0, 0};
  return s;
}

bool staged_pages::complete(std::size_t s, whole& done) const {
  const slot& in = slots_[s];
  // An end of 0 keeps an open page from passing for whole when all bytes taken so far have come.
  if (in.end == 0 || in.came != in.end - in.from) return false;
  done = whole{in.number * page + in.from, room_ + s * page + in.from, in.came, s};
  return true;
}

void staged_pages::written_before(std::uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(room_ != nullptr && open_page_ == none);
  if (end % page == 0) return;
  open_page_ = end / page;
  open_slot_ = open(open_page_, static_cast<std::size_t>(end % page));
}

void staged_pages::taken(std::uint64_t from, std::uint64_t to) {
  assert(from <= to);
  if (from == to) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The page the bytes ended within is complete once these are copied,
  // where they go past it: some of them are within it, so it is not
  // complete yet.
  if (open_page_ != none && to >= (open_page_ + 1) * page) {
    if (open_slot_ != slots) slots_[open_slot_].end = page;
    open_page_ = none;
    open_slot_ = slots;
  }
  // A write from page 0.5 to 3.25 closes page 0 and opens page 3 from its start; pages 1 and 2,
  // its own, get no slot.
  if (to % page == 0 || to / page == open_page_) return;
  open_page_ = to / page;
  const std::uint64_t start = open_page_ * page;
  open_slot_ = open(open_page_, static_cast<std::size_t>(from > start ? from - start : 0));
}

bool staged_pages::gather(std::uint64_t at, const char* data, std::size_t n, whole& done) {
  const std::uint64_t number = at / page;
  const std::size_t within = static_cast<std::size_t>(at - number * page);
  assert(within + n <= page);
  std::size_t s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s = slot_of(number);
  }
  if (s == slots) return false;
  // The copy is made outside the lock: only the slot's count is kept in it.
  std::memcpy(room_ + s * page + within, data, n);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted only after the copy: until then the page cannot complete, so the slot is not released
  // under the copy.
  slots_[s].came += n;
  done = whole{};
  complete(s, done);
  return true;
}

void staged_pages::release(const whole& w) {
  assert(w.slot < slots);
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[w.slot] = slot{};
  free_[free_count_++] = w.slot;
}

bool staged_pages::rest(whole& w) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_slot_ == slots) return false;
  const slot& in = slots_[open_slot_];
  // The size is 0 where written_before() opened the page and nothing followed; the slot is still
  // handed over for release().
  w = whole{in.number * page + in.from, room_ + open_slot_ * page + in.from, in.came, open_slot_};
  open_page_ = none;
  open_slot_ = slots;
  return true;
}

}  // namespace natjoin
