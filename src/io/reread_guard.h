// io/reread_guard: what the first read of a file saw, kept so that each later read of the same bytes is checked against it, and recording_source, which keeps it; and stretch_hash, the keyed hash (xxHash's XXH3) each stretch is checked by. Throws only std::bad_alloc; one thread at a time.
#ifndef NATJOIN_IO_REREAD_GUARD_H
#define NATJOIN_IO_REREAD_GUARD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "io/byte_source.h"
#include "io/offset_source.h"

namespace natjoin {

// The key of stretch_hash, made from a 128-bit key: the same key always
// makes the same stretch_key, and every bit of it bears on every hash.
class stretch_key {
 public:
  stretch_key(std::uint64_t key0, std::uint64_t key1);

  // The secret xxHash's XXH3 hashes with; its size is XXH3's default one,
  // which the .cpp checks against <xxhash.h> (kept out of this header).
  static constexpr std::size_t secret_size = 192;
  const unsigned char* secret() const { return secret_; }

 private:
  unsigned char secret_[secret_size];
};

// A keyed 64-bit hash of the `n` bytes at `data`: with a key the input
// cannot know, no change to the bytes is likely to keep it.
// REQUIRES: data is not null, unless n is 0.
std::uint64_t stretch_hash(const char* data, std::size_t n, const stretch_key& key);

// A file read once from the front, whose stretches (the pieces each read
// gave) can then be read again by offset, each checked before its bytes
// are used: the file must have the stamp it had when the first read began,
// and the stretch a keyed 64-bit hash equal to the one the first read
// took. A file that changed in between is never read as if it had not: its
// read fails instead.
class reread_guard {
 public:
  // A guard over `file`, with a hash key drawn at random.
  explicit reread_guard(offset_source& file);

  // Takes the file's stamp, the one every later read must find; call it
  // before the first read. read_failed if it cannot be had.
  status begin();

  // The stamp begin() took.
  const file_stamp& stamp() const { return stamp_; }

  // Records the next stretch of the first read, `n` bytes at `data`, which
  // follow those recorded before it.
  void record(const char* data, std::size_t n);

  // Ends the recording: later stretches of the first read are not kept.
  void stop() { recording_ = false; }
  bool recording() const { return recording_; }

  std::size_t stretches() const { return ends_.size(); }
  std::uint64_t stretch_begin(std::size_t k) const { return k == 0 ? 0 : ends_[k - 1]; }
  std::size_t stretch_size(std::size_t k) const {
    return static_cast<std::size_t>(ends_[k] - stretch_begin(k));
  }
  // The most bytes a stretch holds.
  std::size_t largest_stretch() const { return largest_; }

  // The stretch that holds byte `offset`.
  // REQUIRES: offset < the end of the last stretch.
  std::size_t stretch_at(std::uint64_t offset) const;

  // Reads stretch k again into `to`, which has room for stretch_size(k)
  // bytes, and checks it: read_failed if the read fails, or if the file's
  // stamp or the stretch's bytes differ from what the first read saw.
  // REQUIRES: k < stretches().
  status read_again(std::size_t k, char* to);

 private:
  offset_source& file_;
  file_stamp stamp_;
  stretch_key key_;
  std::vector<std::uint64_t> ends_;    // stretch k ends just before ends_[k]
  std::vector<std::uint64_t> hashes_;  // and hashes to hashes_[k]
  std::size_t largest_ = 0;
  bool recording_ = true;
};

// The bytes of a source, recorded in a guard as they are read while the
// guard is recording.
class recording_source : public byte_source {
 public:
  recording_source(byte_source& in, reread_guard& guard) : in_(in), guard_(guard) {}

  status read(char* to, std::size_t n, std::size_t& got) override;
  offset_source* rereadable() override { return in_.rereadable(); }

 private:
  byte_source& in_;
  reread_guard& guard_;
};

}  // namespace natjoin

#endif  // NATJOIN_IO_REREAD_GUARD_H
