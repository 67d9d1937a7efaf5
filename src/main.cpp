// natjoin INPUT OUTPUT: writes the title and every table of INPUT, and their
// natural join named "result", to OUTPUT.

#include <csignal>
#include <iostream>
#include <new>

#include "driver.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file size limit then shows as a failed write, reported like any other,
  // instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    return natjoin_main(argc, argv, std::cout);
  } catch (const std::bad_alloc&) {
    // A join too large for the machine is the one failure that arrives as an
    // exception; it is reported like every other one.
    std::cout << message::no_memory << '\n' << std::flush;
    return 1;
  }
}
