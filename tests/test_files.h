// Files for the tests that make real ones: a file's bytes read and
// written, the names in a directory, a scratch directory of a test's own,
// and whether the tests run under CI, where a check may not be skipped.
#ifndef NATJOIN_TESTS_TEST_FILES_H
#define NATJOIN_TESTS_TEST_FILES_H

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace natjoin {

// The bytes of the file at `path`; empty where it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file at `path` hold `text`, and nothing else.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in the directory `dir`, sorted, joined by spaces.
inline std::string names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// A fresh directory in the temporary one, named after `what`, removed with
// what it holds when the object goes.
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& what = "natjoin_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (what + "_XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  // Whether the directory was made.
  bool ok() const { return !path_.empty(); }
  // The directory's path, and that of `name` in it.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the tests run under CI (CI set, and not to false or 0), where a
// check may not be skipped for want of a tool or a device.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

}  // namespace natjoin

#endif  // NATJOIN_TESTS_TEST_FILES_H
