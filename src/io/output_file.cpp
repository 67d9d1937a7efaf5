#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace natjoin {

namespace {

// The signals that undo a run's output before they end the process.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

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

// What undoing a run needs to know of its output file.
struct file_facts {
  int fd;  // -1 once closed
  bool created;
  bool regular;
  bool writing;  // begin() has emptied it, or found it not regular
  dev_t dev;
  ino_t ino;
  const char* path;
};

// Removes the file the run created, where its path still names it; false
// where it does not, or cannot be removed.
template <typename Calls>
bool remove_created(const file_facts& f, Calls& calls) {
  struct stat st;
  return calls.lstat(f.path, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino &&
         calls.unlink(f.path) == 0;
}

// Empties the file, through its descriptor while it is open; once closed
// (closing it reported an error), through its path, where that still names
// it. Nothing more can be done where that fails: the run is reported as
// failed anyway.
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

// Undoes what a run did to its output file, through `calls`: a file the run
// created is removed, and an existing regular file is emptied once writing
// has begun; so is a created one that could not be removed, which is never
// left half-written. The path is acted on only while it still names the
// same file.
template <typename Calls>
void undo(const file_facts& f, Calls& calls) {
  if (!f.regular) return;
  if (f.created && remove_created(f, calls)) return;
  if (f.writing) empty(f, calls);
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
  const char* p = path.c_str();
  std::string own_path = path;
  // A file is created and made known to the signal handler in one step.
  signal_block blocked;
  int fd = files_.open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) {
    // Opening an existing file changes nothing in it, and opening a FIFO
    // waits for its reader: signals may end the run meanwhile.
    blocked.release();
    fd = files_.open(p, O_WRONLY | O_CLOEXEC);
    const int open_errno = errno;
    blocked.block();
    if (fd < 0 && open_errno == ENOENT) {
      // A symbolic link to a missing file: the file it names is created,
      // and is what would be removed.
      fd = files_.open(p, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      created = fd >= 0;
      // Where the path it names cannot be had, the link's own path is
      // kept, which never names the file itself: undoing the run cannot
      // remove the file then, only empty it.
      if (created) files_.realpath(p, own_path);
    }
  }
  if (fd < 0) return status::bad_output();

  struct stat st;
  if (files_.fstat(fd, &st) != 0) {
    if (created) files_.unlink(own_path.c_str());
    files_.close(fd);
    return status::bad_output();
  }
  fd_ = fd;
  created_ = created;
  regular_ = S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  path_ = std::move(own_path);
  state_ = state::opened;
  publish();
  return status();
}

bool output_file::created() const {
  assert(is_open());
  return created_;
}

bool output_file::regular() const {
  assert(is_open());
  return regular_;
}

void output_file::publish() {
  if (guarded_owner != nullptr && guarded_owner != this) return;  // another file is guarded
  guarded_open = 0;
  guarded = file_facts{fd_,  created_, regular_, state_ != state::opened,
                       dev_, ino_,     path_.c_str()};
  guarded_owner = this;
  guarded_open = state_ != state::closed;
  if (!guarded_open) guarded_owner = nullptr;
}

status output_file::begin() {
  assert(state_ == state::opened);
  signal_block blocked;
  // A file that could not be emptied is as it was: abandoning it must
  // leave it so, not empty it after all.
  if (regular_ && files_.ftruncate(fd_, 0) != 0) return status::write_failed();
  state_ = state::writing;
  publish();
  return status();
}

status output_file::append(const char* data, std::size_t size) {
  assert(state_ == state::writing);
  while (size > 0) {
    const ssize_t n = files_.write(fd_, data, size);
    if (n <= 0) return status::write_failed();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return status();
}

status output_file::commit() {
  assert(state_ == state::writing);
  signal_block blocked;
  const bool closed = files_.close(fd_) == 0;
  fd_ = -1;
  state_ = closed ? state::closed : state::close_failed;
  publish();
  return closed ? status() : status::write_failed();
}

void output_file::abandon() {
  if (state_ == state::closed) return;
  signal_block blocked;
  undo(file_facts{fd_, created_, regular_, state_ != state::opened, dev_, ino_, path_.c_str()},
       files_);
  if (fd_ >= 0) files_.close(fd_);
  fd_ = -1;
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
