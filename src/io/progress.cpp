/*
 * Redraws a status line in place on a terminal, at a limited rate. Enabling picks the descriptor
 * and starts the clock; a stage then sets the labels and total that later counts are drawn with. A
 * draw that is due builds the whole line in a local buffer and writes it out, dropping write
 * errors.
 */
#include "io/progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "io/file_system.h"

namespace natjoin {

namespace {

std::int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A count shown short: 1234567 as "1.2 M".
int format_count(char* out, std::size_t room, std::uint64_t n) {
  if (n < 10000) return std::snprintf(out, room, "%llu", static_cast<unsigned long long>(n));
  const char* units[] = {"k", "M", "G", "T"};
  double v = static_cast<double>(n);
  int u = -1;
  // Counts from 10000 up divide at least once, so u is a valid index below: 10000 gives "10.0 k".
  // Beyond T the number just grows.
  while (v >= 1000 && u < 3) {
    v /= 1000;
    ++u;
  }
  return std::snprintf(out, room, "%.1f %s", v, units[u]);
}

// Writes all of `text`; a terminal that takes nothing is left alone. The
// operating system's own calls, whatever file_system the run was handed:
// the line is never part of what a test makes fail.
void write_all(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = file_system::system().write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

constexpr std::int64_t first_after_ms = 1000, every_ms = 200;

}  // namespace

void progress::enable(int fd) {
  // With -1, at() and clear() write nothing.
  fd_ = ::isatty(fd) == 1 ? fd : -1;
  started_ = now_ms();
}

void progress::stage(std::string_view what, std::string_view unit, std::uint64_t total) {
  // Only views are kept, so the caller's text must outlive the stage.
  what_ = what;
  unit_ = unit;
  total_ = total;
  at(0);
}

void progress::draw(std::uint64_t done) {
  const std::int64_t now = now_ms();
  // Once clear() has reset shown_, only the first-second wait can hold a draw back.
  if (now - started_ < first_after_ms || (shown_ && now - last_drawn_ < every_ms)) return;
  last_drawn_ = now;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\rnatjoin: %.*s: ", static_cast<int>(what_.size()),
                        what_.data());
  n += format_count(line + n, sizeof line - n, done);
  if (total_ > 0) {
    n += std::snprintf(line + n, sizeof line - n, " / ");
    n += format_count(line + n, sizeof line - n, total_);
  }
  n += std::snprintf(line + n, sizeof line - n, " %.*s", static_cast<int>(unit_.size()),
                     unit_.data());
  // 50 of 200 shows 25%; a count past the total shows 100%.
  if (total_ > 0)
    n += std::snprintf(line + n, sizeof line - n, " (%d%%)",
                       static_cast<int>(done >= total_ ? 100 : done * 100 / total_));
  // Erases what a longer earlier line left to the right.
  n += std::snprintf(line + n, sizeof line - n, "\033[K");
  write_all(fd_, line, static_cast<std::size_t>(n));
  shown_ = true;
}

void progress::clear() {
  if (fd_ >= 0 && shown_) write_all(fd_, "\r\033[K", 4);
  shown_ = false;
}

progress& run_progress() {
  static progress shown;
  return shown;
}

}  // namespace natjoin
