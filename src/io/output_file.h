// output_file: the file a run writes, a byte_sink that can undo the run; and the signals that undo it. Throws only std::bad_alloc; one thread at a time (the signal handler is async-signal-safe).
#ifndef NATJOIN_IO_OUTPUT_FILE_H
#define NATJOIN_IO_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "io/byte_sink.h"
#include "io/file_system.h"

namespace natjoin {

// The file a run writes its output to, from opening to closing. Opening it
// changes nothing in it; begin() empties it just before the first byte is
// written; commit() keeps what was written, and abandon() undoes the run:
// a file the run created is removed, an existing regular file is left as it
// was if writing had not begun and empty if it had. A created file that
// cannot be removed is emptied in turn once writing has begun: what a
// failed run leaves is never half its output. A file that is not regular
// (a device, a pipe, a terminal) is written as it is and is never
// truncated or removed. Every call on the file goes through the
// file_system it is given, but those of the signal handler (see
// abandon_output_on_signals).
class output_file : public output_sink {
 public:
  // A file to be opened through `files`, which must outlive it.
  explicit output_file(file_system& files = file_system::system()) : files_(files) {}
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Abandons the file if it is still open.
  ~output_file() override;

  // Opens `path` for writing without truncating it, creating it if it is
  // missing; bad_output, with nothing created, if it cannot be opened (its
  // directory is missing, it is a directory, it may not be written) or,
  // once opened, looked at (fstat).
  // REQUIRES: no file is open.
  status open(const std::string& path);

  bool is_open() const { return state_ != state::closed; }

  // Whether this run created the file, and whether it is a regular file.
  // REQUIRES: is_open().
  bool created() const;
  bool regular() const;

  // Readies the file to be written from its start: a regular file is
  // truncated to empty. write_failed if that fails, the file then as it
  // was, and writing not begun.
  // REQUIRES: is_open(), and begin() not yet called.
  status begin() override;

  // Writes the `size` bytes at `data` after what was written before, with
  // no buffer of its own; write_failed if they could not all be written (a
  // full disk, a file size limit).
  // REQUIRES: begin() has succeeded.
  status append(const char* data, std::size_t size) override;

  // Closes the file, keeping what was written. write_failed if closing
  // reported an error; the file must then still be abandoned.
  // REQUIRES: begin() has succeeded.
  status commit() override;

  // Closes the file and undoes what the run did to it, as described above,
  // as far as the file system lets it: a call that fails leaves the file as
  // that call found it. Does nothing if no file is open.
  void abandon() override;

 private:
  enum class state { closed, opened, writing, close_failed };

  // Records the open file for the signal handler. REQUIRES: the signals
  // it handles are blocked.
  void publish();

  file_system& files_;
  state state_ = state::closed;
  int fd_ = -1;
  bool created_ = false;
  bool regular_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // The path that names the file itself, not a symbolic link to it: what
  // is removed or reopened when the run is undone.
  std::string path_;
};

// From this call on, SIGINT, SIGTERM and SIGHUP, those of them that are not
// ignored at the time of the call, abandon the open output_file (as
// output_file::abandon does) and then end the process by the same signal.
// The handler makes only async-signal-safe calls, the system's own, not
// the output_file's file_system. Calling it again changes nothing.
void abandon_output_on_signals();

}  // namespace natjoin

#endif  // NATJOIN_IO_OUTPUT_FILE_H
