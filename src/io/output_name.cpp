#include "io/output_name.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "base/random_key.h"

namespace natjoin {

namespace {

// As the kernel's own limit on the links one path may pass through.
constexpr int most_links = 40;

// The most of the output's name kept in its hidden name: with the
// dot and ".natjoin-XXXXXX" it stays well within NAME_MAX (255).
constexpr std::size_t most_name_kept = 200;

constexpr char suffix_mark[] = ".natjoin-";
constexpr std::size_t suffix_length = 6;

// `path` up to and with its last '/': empty for a bare name.
std::string directory_prefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int final_name(file_system& files, const std::string& path, std::string& name) {
  std::string at = path;
  for (int links = 0; links <= most_links; ++links) {
    struct stat st;
    if (files.lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return -1;
      name = std::move(at);  // a missing file: the one a run would create
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      name = std::move(at);
      return 0;
    }
    std::string target;
    if (files.readlink(at.c_str(), target) != 0) return -1;
    at = !target.empty() && target[0] == '/' ? target : directory_prefix(at) + target;
  }
  errno = ELOOP;
  return -1;
}

std::string directory_of(const std::string& path) {
  assert(!file_name_of(path).empty());
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

hidden_name::hidden_name(const std::string& path) {
  assert(!file_name_of(path).empty());
  name_ = directory_prefix(path) + "." + file_name_of(path).substr(0, most_name_kept) + suffix_mark +
          std::string(suffix_length, 'X');
  std::uint64_t k1;
  draw_random_key(state_, k1);
  state_ ^= k1;
  if (state_ == 0) state_ = 0x9E3779B97F4A7C15ull;
  redraw();
}

void hidden_name::redraw() {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // xorshift64: the characters need only differ from run to run and from
  // draw to draw, not be secret; O_EXCL and linkat refuse a taken name.
  for (std::size_t i = name_.size() - suffix_length; i < name_.size(); ++i) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    name_[i] = letters[state_ % (sizeof letters - 1)];
  }
}

}  // namespace natjoin
