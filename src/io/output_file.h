// output_file: the file a run writes, a byte_sink that can undo the run and, written aside, be written at offsets; and the signals that undo it. Throws only std::bad_alloc; one thread at a time, but for write_at (the signal handler is async-signal-safe).
#ifndef NATJOIN_IO_OUTPUT_FILE_H
#define NATJOIN_IO_OUTPUT_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/byte_sink.h"
#include "io/file_system.h"
#include "io/output_name.h"
#include "io/output_windows.h"
#include "io/staged_pages.h"

namespace natjoin {

// What undoing a run needs to know of its output file (output_file.cpp).
struct file_facts;

// The file a run writes its output to, from opening to closing. Where the
// output is a regular file, or does not exist, the run writes a new file
// in the output's directory and commit() puts it in place by one rename
// (or link), once every byte is written and the file closed: a run that
// fails, or is ended at any moment, even by SIGKILL, leaves the output as
// it was or complete. The new file is unnamed (O_TMPFILE) where the file
// system allows it, so that a killed run leaves nothing behind, and
// otherwise a hidden file beside the output that abandon() and the handled
// signals remove. It gets the old output's mode and, where the run may,
// its owner. Where the output is a symbolic link, the file it leads to is
// replaced and the link stays.
//
// A file that is not regular (a device, a pipe, a terminal) is written in
// place, never truncated or removed; so is a regular file whose own name
// cannot be found (one reached through /proc/self/fd whose name is gone),
// which is emptied as writing begins and, once writing has begun, emptied
// again where the run fails.
//
// A file written aside can be written at offsets (see byte_sink.h), so
// that many threads fill it at once: its disk space is taken ahead of the
// bytes where its file system can, so that a full disk fails a call
// rather than a write through memory, and the bytes go through windows
// of the file mapped in memory (see output_windows.h), every thread
// filling its own pages, a page that two writes share gathered until
// whole (see staged_pages.h).
//
// Every call on the file goes through the file_system it is given, but
// those of the signal handler (see abandon_output_on_signals). Nothing is
// allocated from begin() on but the room the shared pages are gathered
// in, on the first at_offsets(); where it cannot be had, the file is
// written by the kernel's writes, as before that call.
class output_file : public output_sink, public offset_sink {
 public:
  // A file to be opened through `files`, which must outlive it.
  explicit output_file(file_system& files = file_system::system()) : files_(files) {}
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Abandons the file if it is still open.
  ~output_file() override;

  // Readies `path` to be written, changing nothing at `path`: where it is
  // written aside, the new file is made (unnamed, or hidden beside it) and
  // given the old output's mode and owner. bad_output, with nothing left
  // behind, if the output cannot be opened for writing (its directory is
  // missing, it is a directory, it may not be written), its directory
  // takes no new file, or the new file cannot be looked at or given the
  // mode.
  // REQUIRES: no file is open.
  status open(const std::string& path);

  bool is_open() const { return state_ != state::closed; }

  // Whether the output is written aside and put in place by commit(), not
  // written in place. REQUIRES: is_open().
  bool aside() const;

  // Readies the file to be written from its start: a regular file written
  // in place is truncated to empty. write_failed if that fails, the file
  // then as it was, and writing not begun.
  // REQUIRES: is_open(), and begin() not yet called.
  status begin() override;

  // Writes the `size` bytes at `data` after what was written before, with
  // no buffer of its own; write_failed if they could not all be written (a
  // full disk, a file size limit).
  // REQUIRES: begin() has succeeded.
  status append(const char* data, std::size_t size) override;

  // The file as written at offsets where it is written aside and its
  // file system can give it disk space ahead, else nullptr. Until the
  // first call the file is written by the kernel's writes alone, which one
  // thread makes faster than a mapping; from then on every byte goes at
  // offsets, those of append() by the kernel's writes still, each large
  // page that writes at offsets share gathered until whole (see
  // io/staged_pages.h). REQUIRES: begin() has succeeded.
  offset_sink* at_offsets() override;

  // As offset_sink's, for a file written aside: write_at() copies through
  // memory, for many threads at once.
  // REQUIRES: begin() has succeeded, and aside().
  std::uint64_t take(std::size_t n) override;
  status write_at(std::uint64_t offset, const char* data, std::size_t n) override;

  // Closes the file, keeping what was written (and no disk space taken
  // ahead past it); a file written aside is put in place of the output.
  // write_failed if closing reported an error or the file could not be
  // put in place; the file must then still be abandoned.
  // REQUIRES: begin() has succeeded.
  status commit() override;

  // Closes the file and undoes what the run did to it, as described above,
  // as far as the file system lets it: a call that fails leaves the file as
  // that call found it. Does nothing if no file is open.
  void abandon() override;

 private:
  // closed_unkept: closed, but not kept: closing failed, or the new file
  // could not be put in place; still to be abandoned.
  enum class state { closed, opened, writing, closed_unkept };

  // open() for a regular file whose own name is `target`, or a missing one
  // to be created there: makes the new file. `old` is the output as it is,
  // nullptr where there is none.
  status open_aside(const std::string& target, const struct stat* old);
  // Makes the new file in `dir`, unnamed where it can be linked from
  // /proc, else hidden (`hidden` set), and looks at it (`st`); -1 where
  // neither can be made and looked at.
  int make_new_file(const std::string& dir, struct stat& st, bool& hidden);
  // Makes the new file under the hidden name; -1 with errno where it
  // cannot.
  int open_hidden();
  // Gives the new file `fd`, as `now` is, the mode and the owner of `old`;
  // bad_output where the mode cannot be set.
  status take_mode(int fd, const struct stat& now, const struct stat& old);
  // What undoing the run needs to know of the file now.
  file_facts facts() const;
  // Gives the unnamed new file a name: the output's own where there was
  // none, else the hidden one. write_failed where it cannot be linked.
  status link_unnamed();
  // Puts the new file, closed, under its name in place of the output.
  status put_in_place();
  // Drops what the system caches of the old output, about to be replaced.
  void give_back_old_pages();
  // Gives the file written aside disk space to `end` at least, where its
  // file system can.
  void reserve_to(std::uint64_t end);
  // Writes the bytes taken at `offset`, each page that other writes share
  // gathered until whole; the rest through memory where `through_memory`
  // and the disk has space for them, else by pwrite.
  status write_pieces(std::uint64_t offset, const char* data, std::size_t n, bool through_memory);
  // Writes the bytes through memory where the disk has space for them,
  // else by pwrite.
  status write_through(std::uint64_t offset, const char* data, std::size_t n);
  // Writes the bytes by pwrite.
  status write_by_offset(std::uint64_t offset, const char* data, std::size_t n);

  // Records the open file for the signal handler. REQUIRES: the signals
  // it handles are blocked.
  void publish();

  file_system& files_;
  state state_ = state::closed;
  int fd_ = -1;
  bool aside_ = false;
  bool regular_ = false;
  bool existed_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  // Written in place: the path given, used to empty the file where closing
  // it failed. Written aside: the file to be replaced or created.
  std::string path_;
  // Written aside: /proc/self/fd/N for the unnamed new file, by which it is
  // linked; empty for a hidden one.
  std::string unnamed_;
  hidden_name hidden_;
  // The path that names the new file (hidden_ or path_), nullptr while it
  // has none or once it is in place: what undoing the run removes.
  const char* named_ = nullptr;
  // The bytes written or taken so far; written aside, whether they go at
  // offsets from now on, the disk space given to the file, from 0, which
  // write_at may write through memory, whether more is to be asked for,
  // and whether any has been.
  std::uint64_t end_ = 0;
  bool at_offsets_ = false;
  bool offsets_refused_ = false;
  std::atomic<std::uint64_t> reserved_{0};
  bool reserving_ = false;
  bool reserved_some_ = false;
  std::optional<output_windows> windows_;
  std::optional<staged_pages> staged_;
};

// From this call on, SIGINT, SIGTERM and SIGHUP, those of them that are not
// ignored at the time of the call, abandon the open output_file (as
// output_file::abandon does) and then end the process by the same signal.
// The handler makes only async-signal-safe calls, the system's own, not
// the output_file's file_system. Calling it again changes nothing.
void abandon_output_on_signals();

}  // namespace natjoin

#endif  // NATJOIN_IO_OUTPUT_FILE_H
