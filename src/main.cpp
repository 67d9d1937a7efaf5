// natjoin INPUT OUTPUT: writes the title and every table of INPUT, and their
// natural join named "result", to OUTPUT.

#include <fcntl.h>

#include <csignal>
#include <iostream>

#include "base/machine.h"
#include "io/file_system.h"
#include "program/program.h"

namespace {

// Opens /dev/null as each of descriptors 0, 1 and 2 that is closed, so that
// the files the run opens never take their places: a message written to
// standard output must not land in the output file.
void fill_standard_descriptors(natjoin::file_system& files) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (files.descriptor_open(fd)) continue;
    const int opened = files.open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) files.close(opened);  // cannot happen: the lowest is taken
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors(natjoin::file_system::system());
#ifdef SIGXFSZ
  // A file size limit then shows as a failed write, reported like any other,
  // instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return natjoin::program_main(argc, argv, std::cout, natjoin::file_system::system(),
                               natjoin::usable_processors());
}
