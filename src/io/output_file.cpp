#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/capped.h"

namespace natjoin {

// What undoing a run needs to know of its output file.
struct file_facts {
  int fd;  // -1 once closed
  bool aside;
  bool regular;
  bool writing;  // begin() has emptied it, or found it not regular
  dev_t dev;
  ino_t ino;
  // Written aside: the path that names the new file, nullptr where none
  // does. Written in place: the path it was opened by.
  const char* path;
};

namespace {

// The signals that undo a run's output before they end the process.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

// As many names as a run tries for its new file before it gives up: one
// taken by chance is drawn again, never a second time in practice.
constexpr int most_name_tries = 100;

// The disk space a file written aside is given at a time: enough that a
// few calls give any output its room, and not so much that a disk with
// room for the output but not for the step fails it (room for the bytes
// taken alone is then asked for).
constexpr std::uint64_t reserve_step = std::uint64_t(64) << 20;

// The new file is read as well as written: a file is mapped only through a
// descriptor that may read it.
constexpr int new_file_access = O_RDWR;

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled_signals) sigaddset(&set, sig);
  return set;
}

// Keeps the handled signals blocked while it lives, or until release(), so
// that the output file and what the handler knows of it change together.
class signal_block {
 public:
  signal_block() { block(); }
  ~signal_block() { release(); }
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

  void block() {
    if (blocked_) return;
    const sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, &previous_);
    blocked_ = true;
  }
  void release() {
    if (!blocked_) return;
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
    blocked_ = false;
  }

 private:
  sigset_t previous_;
  bool blocked_ = false;
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether open() refused O_TMPFILE as a file system that has no unnamed
// files does (an older kernel takes the flag for O_DIRECTORY: EISDIR).
bool unnamed_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Removes the run's new file, where its path still names it.
template <typename Calls>
void remove_new(const file_facts& f, Calls& calls) {
  struct stat st;
  if (calls.lstat(f.path, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
    calls.unlink(f.path);
}

// Empties a file written in place, through its descriptor while it is
// open; once closed (closing it reported an error), through its path,
// where that still names it. Nothing more can be done where that fails:
// the run is reported as failed anyway.
template <typename Calls>
void empty(const file_facts& f, Calls& calls) {
  if (f.fd >= 0) {
    calls.ftruncate(f.fd, 0);
    return;
  }
  const int fd = calls.open(f.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (calls.fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
    calls.ftruncate(fd, 0);
  calls.close(fd);
}

// Undoes what a run did to its output file, through `calls`: a new file
// written aside is removed where a path names it (an unnamed one goes with
// its descriptor), and a regular file written in place is emptied once
// writing has begun, never left half-written. A path is acted on only
// while it still names the same file.
template <typename Calls>
void undo(const file_facts& f, Calls& calls) {
  if (f.aside) {
    if (f.path != nullptr) remove_new(f, calls);
    return;
  }
  if (f.regular && f.writing) empty(f, calls);
}

// The calls undo() makes from the signal handler: the system's own, made
// directly. A handler may make async-signal-safe calls only, and the
// file_system a run was handed promises no such thing (a test's keeps maps
// and counts), so the handler does not go through it.
struct signal_safe_calls {
  static int lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
  static int unlink(const char* path) { return ::unlink(path); }
  static int open(const char* path, int flags) { return ::open(path, flags); }
  static int fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
  static int ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
  static int close(int fd) { return ::close(fd); }
};

// The open output file as the signal handler sees it. Changed only while
// the handled signals are blocked.
volatile std::sig_atomic_t guarded_open = 0;
file_facts guarded{-1, false, false, false, 0, 0, nullptr};
const output_file* guarded_owner = nullptr;

extern "C" void undo_and_end(int sig) {
  if (guarded_open) {
    signal_safe_calls calls;
    undo(guarded, calls);
  }
  // End by the same signal, as if it had not been handled.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

}  // namespace

output_file::~output_file() { abandon(); }

status output_file::open(const std::string& path) {
  assert(state_ == state::closed);
  // Opening creates nothing, and opening a FIFO waits for its reader:
  // signals may end the run meanwhile.
  const int fd = files_.open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string target;
    if (errno != ENOENT || final_name(files_, path, target) != 0 || file_name_of(target).empty())
      return status::bad_output();
    return open_aside(target, nullptr);
  }
  struct stat st;
  if (files_.fstat(fd, &st) != 0) {
    files_.close(fd);
    return status::bad_output();
  }
  std::string target;
  struct stat named;
  if (S_ISREG(st.st_mode) && final_name(files_, path, target) == 0 &&
      files_.lstat(target.c_str(), &named) == 0 && same_file(named, st)) {
    // Opened only to be sure the output may be written.
    files_.close(fd);
    return open_aside(target, &st);
  }
  signal_block blocked;
  fd_ = fd;
  aside_ = false;
  regular_ = S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  path_ = path;
  state_ = state::opened;
  publish();
  return status();
}

status output_file::open_aside(const std::string& target, const struct stat* old) {
  // A hidden file is created and made known to the signal handler in one
  // step.
  signal_block blocked;
  path_ = target;
  hidden_ = hidden_name(target);
  struct stat st;
  bool hidden = false;
  const int fd = make_new_file(directory_of(target), st, hidden);
  if (fd < 0) return status::bad_output();
  if (old != nullptr) {
    const status moded = take_mode(fd, st, *old);
    if (!moded.ok()) {
      if (hidden) files_.unlink(hidden_.c_str());
      files_.close(fd);
      return moded;
    }
  }
  fd_ = fd;
  aside_ = true;
  regular_ = true;
  existed_ = old != nullptr;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  named_ = hidden ? hidden_.c_str() : nullptr;
  state_ = state::opened;
  publish();
  return status();
}

int output_file::make_new_file(const std::string& dir, struct stat& st, bool& hidden) {
  hidden = false;
  unnamed_.clear();
  int fd = files_.open(dir.c_str(), O_TMPFILE | new_file_access | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (files_.fstat(fd, &st) != 0) {
      files_.close(fd);
      return -1;
    }
    // The file is given a name by linking its /proc/self/fd entry: where
    // that is missing (no /proc), a hidden file takes its place.
    unnamed_ = "/proc/self/fd/" + std::to_string(fd);
    struct stat by_name;
    if (files_.stat(unnamed_.c_str(), &by_name) == 0 && same_file(by_name, st)) return fd;
    files_.close(fd);
    unnamed_.clear();
  } else if (!unnamed_refused(errno)) {
    return -1;
  }
  hidden = true;
  fd = open_hidden();
  if (fd >= 0 && files_.fstat(fd, &st) != 0) {
    files_.unlink(hidden_.c_str());
    files_.close(fd);
    return -1;
  }
  return fd;
}

int output_file::open_hidden() {
  for (int tries = 0; tries < most_name_tries; ++tries) {
    const int fd = files_.open(hidden_.c_str(), new_file_access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    hidden_.redraw();
  }
  return -1;
}

status output_file::take_mode(int fd, const struct stat& now, const struct stat& old) {
  // The owner first: a change of owner clears the set-user-ID and
  // set-group-ID bits that the mode then sets. A run that may not give the
  // file away (EPERM) leaves it its own.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      files_.fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
    return status::bad_output();
  if (files_.fchmod(fd, old.st_mode & 07777) != 0) return status::bad_output();
  return status();
}

bool output_file::aside() const {
  assert(is_open());
  return aside_;
}

file_facts output_file::facts() const {
  return file_facts{fd_,  aside_, regular_, state_ != state::opened,
                    dev_, ino_,   aside_ ? named_ : path_.c_str()};
}

void output_file::publish() {
  if (guarded_owner != nullptr && guarded_owner != this) return;  // another file is guarded
  guarded_open = 0;
  guarded = facts();
  guarded_owner = this;
  guarded_open = state_ != state::closed;
  if (!guarded_open) guarded_owner = nullptr;
}

status output_file::begin() {
  assert(state_ == state::opened);
  signal_block blocked;
  // A file that could not be emptied is as it was: abandoning it must
  // leave it so, not empty it after all.
  if (!aside_ && regular_ && files_.ftruncate(fd_, 0) != 0) return status::write_failed();
  if (aside_ && existed_) give_back_old_pages();
  end_ = 0;
  reserved_.store(0, std::memory_order_relaxed);
  reserving_ = aside_;
  reserved_some_ = false;
  at_offsets_ = false;
  offsets_refused_ = false;
  if (aside_) windows_.emplace(files_, fd_);
  state_ = state::writing;
  publish();
  return status();
}

void output_file::give_back_old_pages() {
  // The old output is to be replaced: the pages the system caches of it
  // are given back now, so that the new output's take their memory rather
  // than as much again (written in place, truncating it did the same). Only
  // advice: where the file cannot be opened or the advice is refused,
  // nothing is lost but memory. But not where some of them are not yet
  // on the disk, as after a run just before this one: the advice would
  // first write them out, on this thread, for a file about to be removed,
  // which takes longer than new pages do; removing it drops them unwritten.
  const int fd = files_.open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  std::uint64_t unwritten = 0;
  if (files_.unwritten_pages(fd, unwritten) != 0 || unwritten == 0)
    static_cast<void>(files_.drop_cached_pages(fd));
  files_.close(fd);
}

status output_file::append(const char* data, std::size_t size) {
  assert(state_ == state::writing);
  // One thread's bytes go faster by the kernel's writes than through
  // memory, even at offsets.
  if (at_offsets_) return write_pieces(take(size), data, size, false);
  end_ += size;
  while (size > 0) {
    const ssize_t n = files_.write(fd_, data, size);
    if (n <= 0) return status::write_failed();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return status();
}

offset_sink* output_file::at_offsets() {
  assert(state_ == state::writing);
  if (!aside_ || offsets_refused_) return nullptr;
  if (!at_offsets_) {
    // Where the file cannot be given its space ahead (a file system with
    // no such call), its bytes could go only by pwrite, which many threads
    // would make one at a time: it is written as before.
    reserve_to(end_ + 1);
    staged_.emplace();
    if (!reserving_ || !staged_->make_room()) {
      staged_.reset();
      offsets_refused_ = true;
      return nullptr;
    }
    windows_->written_before(end_);
    staged_->written_before(end_);
    at_offsets_ = true;
  }
  return this;
}

std::uint64_t output_file::take(std::size_t n) {
  assert(state_ == state::writing && aside_);
  const std::uint64_t at = end_;
  end_ += n;
  if (reserving_ && end_ > reserved_.load(std::memory_order_relaxed)) reserve_to(end_);
  if (staged_) staged_->taken(at, end_);
  return at;
}

void output_file::reserve_to(std::uint64_t end) {
  const std::uint64_t had = reserved_.load(std::memory_order_relaxed);
  const std::uint64_t step_end = capped_sum(end, reserve_step - 1) / reserve_step * reserve_step;
  for (const std::uint64_t to : {step_end, end}) {
    if (to <= had || to > std::uint64_t(std::numeric_limits<off_t>::max())) continue;
    const bool given = files_.fallocate(fd_, static_cast<off_t>(had), static_cast<off_t>(to - had)) == 0;
    // A call refused as unknown to the file system changed nothing; one
    // that failed otherwise may have given part of the space, and the
    // file's size with it.
    if (given || errno != EOPNOTSUPP) reserved_some_ = true;
    if (given) {
      reserved_.store(to, std::memory_order_release);
      return;
    }
  }
  // Past here the bytes are written by pwrite, as a file system that has
  // no such room, or a full disk, takes them.
  reserving_ = false;
}

status output_file::write_at(std::uint64_t offset, const char* data, std::size_t n) {
  assert(state_ == state::writing && aside_);
  return write_pieces(offset, data, n, true);
}

status output_file::write_pieces(std::uint64_t offset, const char* data, std::size_t n,
                                 bool through_memory) {
  // The pages the bytes share with other writes first, then those they
  // cover whole: a shared page is held in memory until all its writes
  // have come, and comes sooner so.
  constexpr std::uint64_t page = staged_pages::page;
  const std::uint64_t end = offset + n;
  const std::uint64_t head_end = std::min(end, (offset + page - 1) / page * page);
  const std::uint64_t tail = std::max(head_end, end / page * page);
  const auto put = [&](std::uint64_t at, const char* bytes, std::size_t size) {
    return through_memory ? write_through(at, bytes, size) : write_by_offset(at, bytes, size);
  };
  // A piece of a page shared with other writes: gathered, and the page
  // written once whole, where it is gathered at all.
  const auto put_shared = [&](std::uint64_t from, std::uint64_t to) -> status {
    if (from == to) return status();
    const char* bytes = data + (from - offset);
    const std::size_t size = static_cast<std::size_t>(to - from);
    staged_pages::whole done;
    if (!staged_ || !staged_->gather(from, bytes, size, done)) return put(from, bytes, size);
    if (done.n == 0) return status();
    const status written = put(done.offset, done.data, done.n);
    staged_->release(done);
    return written;
  };
  status written = put_shared(offset, head_end);
  if (written.ok()) written = put_shared(tail, end);
  if (written.ok() && head_end < tail)
    written = put(head_end, data + (head_end - offset), static_cast<std::size_t>(tail - head_end));
  return written;
}

status output_file::write_through(std::uint64_t offset, const char* data, std::size_t n) {
  // Only bytes within the disk space given are written through memory: a
  // page the disk has no room for would end the process when written.
  if (offset + n > reserved_.load(std::memory_order_acquire))
    return write_by_offset(offset, data, n);
  while (n > 0) {
    const std::size_t in_window =
        std::min<std::uint64_t>(n, output_windows::window - offset % output_windows::window);
    if (!windows_->write(offset, data, in_window)) {
      const status written = write_by_offset(offset, data, in_window);
      if (!written.ok()) return written;
    }
    offset += in_window;
    data += in_window;
    n -= in_window;
  }
  return status();
}

status output_file::write_by_offset(std::uint64_t offset, const char* data, std::size_t n) {
  // The bytes count as written in their windows, so that a window written
  // partly so is unmapped once the rest is written through it.
  if (windows_) windows_->written_otherwise(offset, n);
  while (n > 0) {
    const ssize_t wrote = files_.pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (wrote <= 0) return status::write_failed();
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return status();
}

status output_file::commit() {
  assert(state_ == state::writing);
  // The bytes gathered of the page the file ends within.
  staged_pages::whole rest;
  if (staged_ && staged_->rest(rest)) {
    const status written = write_by_offset(rest.offset, rest.data, rest.n);
    staged_->release(rest);
    if (!written.ok()) return written;
  }
  // The file is written through its descriptor alone from here on.
  if (windows_) windows_.reset();
  staged_.reset();
  // Disk space given ahead of the bytes is given back.
  if (reserved_some_ && files_.ftruncate(fd_, static_cast<off_t>(end_)) != 0)
    return status::write_failed();
  signal_block blocked;
  // An unnamed file is linked while its descriptor is open: its name
  // under /proc is that descriptor's.
  if (aside_ && !unnamed_.empty()) {
    const status linked = link_unnamed();
    if (!linked.ok()) return linked;
  }
  const bool closed = files_.close(fd_) == 0;
  fd_ = -1;
  const status kept = !closed ? status::write_failed() : aside_ ? put_in_place() : status();
  state_ = kept.ok() ? state::closed : state::closed_unkept;
  if (kept.ok()) named_ = nullptr;
  publish();
  return kept;
}

status output_file::link_unnamed() {
  // Where there was no output, the file is linked under its name at once,
  // and a run ended from then on leaves it whole; where one has appeared
  // since, it is replaced through the hidden name as an old one is.
  if (!existed_) {
    if (files_.linkat(AT_FDCWD, unnamed_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named_ = path_.c_str();
      publish();
      return status();
    }
    if (errno != EEXIST) return status::write_failed();
  }
  for (int tries = 0; tries < most_name_tries; ++tries) {
    if (files_.linkat(AT_FDCWD, unnamed_.c_str(), AT_FDCWD, hidden_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named_ = hidden_.c_str();
      publish();
      return status();
    }
    if (errno != EEXIST) return status::write_failed();
    hidden_.redraw();
  }
  return status::write_failed();
}

status output_file::put_in_place() {
  if (named_ == path_.c_str()) return status();  // linked there already
  // Over an old output the two files' names are swapped, then the old one
  // removed, rather than the new renamed over it: ext4 makes a rename over
  // a file write the new file's blocks out before it returns, as an fsync
  // would, which this program does not ask for (it guards against a run
  // killed, not against power lost). A file system that cannot swap, or no
  // old output, takes the plain rename.
  if (files_.rename(named_, path_.c_str(), RENAME_EXCHANGE) == 0) {
    // The output is in place; an old one that cannot be removed is left
    // under the hidden name, lost to no one.
    static_cast<void>(files_.unlink(named_));
    return status();
  }
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return status::write_failed();
  return files_.rename(named_, path_.c_str()) == 0 ? status() : status::write_failed();
}

void output_file::abandon() {
  if (state_ == state::closed) return;
  signal_block blocked;
  windows_.reset();
  undo(facts(), files_);
  if (fd_ >= 0) files_.close(fd_);
  fd_ = -1;
  named_ = nullptr;
  state_ = state::closed;
  publish();
}

void abandon_output_on_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : handled_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // A signal ignored by whoever started the run stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = undo_and_end;
    act.sa_mask = handled_set();
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
  }
}

}  // namespace natjoin
