// io/progress: one line on standard error, rewritten in place, that tells what a long run is doing and how far it has got; nothing at all where standard error is not a terminal. Throws nothing; one thread at a time.
#ifndef NATJOIN_IO_PROGRESS_H
#define NATJOIN_IO_PROGRESS_H

#include <cstdint>
#include <string_view>

namespace natjoin {

// The progress of a run, shown once it has lasted about a second, at most
// a few times a second, on a terminal only: the output file never depends
// on it. Each stage says what is being done; it counts bytes, or rows, of
// a total where the total is known, and then shows a percentage.
class progress {
 public:
  // Shows nothing unless enable() is called.
  progress() = default;

  // Shows the line on descriptor `fd` where it is a terminal; nothing
  // otherwise.
  void enable(int fd);

  // Starts a stage named `what` (Hungarian, without accents), counting
  // `unit` ("bajt" or "sor") up to `total`, 0 if unknown.
  void stage(std::string_view what, std::string_view unit, std::uint64_t total);

  // The stage has got to `done`. Cheap enough to call for every block.
  void at(std::uint64_t done) {
    if (fd_ >= 0) draw(done);
  }

  // Clears the line, if one is shown; the run is about to end.
  void clear();

 private:
  void draw(std::uint64_t done);

  int fd_ = -1;
  std::int64_t started_ = 0, last_drawn_ = 0;  // in milliseconds
  bool shown_ = false;
  std::string_view what_ = "", unit_ = "";
  std::uint64_t total_ = 0;
};

// The run's progress, shown by the program where standard error is a
// terminal (see program_main), and by no test.
progress& run_progress();

}  // namespace natjoin

#endif  // NATJOIN_IO_PROGRESS_H
