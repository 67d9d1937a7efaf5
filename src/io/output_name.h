// io/output_name: the names an output written aside needs: the file a path names past its symbolic links, its directory, and a hidden name beside it. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_IO_OUTPUT_NAME_H
#define NATJOIN_IO_OUTPUT_NAME_H

#include <cstdint>
#include <string>

#include "io/file_system.h"

namespace natjoin {

// Sets `name` to the path of the file `path` names itself: where the last
// component of `path` is a symbolic link, the path it leads to, link after
// link, each relative one taken in the directory of the link that holds
// it. The file need not exist: a link to a missing file leads to the path
// that file would have. Directories on the way are left as they are
// written. 0, or -1 with errno where a link cannot be looked at or read,
// or ELOOP after too many links.
int final_name(file_system& files, const std::string& path, std::string& name);

// The directory `path` names a file in: "." for a bare name, "/" for a
// file in the root. REQUIRES: !file_name_of(path).empty().
std::string directory_of(const std::string& path);

// The last component of `path`: empty where `path` ends in '/'.
std::string file_name_of(const std::string& path);

// A name beside `path`, hidden and unlikely to be taken, that a run writes
// its output under before putting it in place: ".NAME.natjoin-XXXXXX" in
// the same directory, NAME cut short where it is long, so that the hidden
// name stays within the longest name a directory takes. Made before
// writing begins; redraw() changes only its last six characters, in place,
// so that a name found taken is replaced by another without allocating.
class hidden_name {
 public:
  // No name yet: one to be assigned.
  hidden_name() = default;
  // REQUIRES: !file_name_of(path).empty().
  explicit hidden_name(const std::string& path);

  const char* c_str() const { return name_.c_str(); }

  // Draws new random last characters for the name.
  void redraw();

 private:
  std::string name_;
  std::uint64_t state_ = 1;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_OUTPUT_NAME_H
