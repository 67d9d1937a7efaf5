// natjoin_gen WORKLOAD N DIR [SEED]
//
// Writes the tables of a benchmark workload (star, m2m, cross, chain, zipf,
// text, wide, keyed, sparse or uuid; see workloads.h) at size N into the
// directory DIR, which must exist:
//   DIR/input.txt       the natjoin input: a title line, then every table
//   DIR/NAME.csv        each table as CSV, a line of column names first
//   DIR/tables.txt      the table names in join order, one per line
//   DIR/expected_rows   the row count of the natural join of all tables
// and prints that row count on standard output. The same WORKLOAD, N and SEED
// always give the same files.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "workloads.h"

namespace {

// A FILE with a large buffer that remembers whether any write failed.
class out_file {
 public:
  out_file() = default;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;
  ~out_file() { close(); }

  bool open(const std::string& path) {
    close();
    path_ = path;
    f_ = std::fopen(path.c_str(), "wb");
    if (f_ == nullptr) return ok_ = false;
    buffer_ = std::make_unique<char[]>(buffer_size);
    std::setvbuf(f_, buffer_.get(), _IOFBF, buffer_size);
    return ok_ = true;
  }

  void write(std::string_view s) {
    if (f_ != nullptr && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) ok_ = false;
  }

  // Closes the file; false if it was never opened or any write failed.
  bool close() {
    if (f_ != nullptr) {
      if (std::fclose(f_) != 0) ok_ = false;
      f_ = nullptr;
    }
    return ok_;
  }

  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t buffer_size = 1 << 20;
  std::FILE* f_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::string path_;
  bool ok_ = false;
};

class file_sink : public table_sink {
 public:
  file_sink(std::string dir, out_file& input, out_file& names)
      : dir_(std::move(dir)), input_(input), names_(names) {}

  void begin_table(const std::string& name,
                   const std::vector<std::pair<std::string, int>>& attrs) override {
    std::string header = name + "(";
    std::string csv_header;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (i > 0) {
        header += ", ";
        csv_header += ',';
      }
      header += attrs[i].first;
      header += attrs[i].second == 0 ? " int"
                                     : " char(" + std::to_string(attrs[i].second) + ")";
      csv_header += attrs[i].first;
    }
    header += ")\n";
    csv_header += '\n';
    input_.write(header);
    names_.write(name + "\n");
    if (!csv_.open(dir_ + "/" + name + ".csv")) failed_ = true;
    csv_.write(csv_header);
  }

  void row(const std::vector<std::string>& values) override {
    // A row is the same in both files: values separated by bare commas.
    line_.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line_ += ',';
      line_ += values[i];
    }
    line_ += '\n';
    input_.write(line_);
    csv_.write(line_);
  }

  void end_table() override {
    input_.write("\n");
    if (!csv_.close()) {
      std::fprintf(stderr, "natjoin_gen: cannot write %s\n", csv_.path().c_str());
      failed_ = true;
    }
  }

  bool failed() const { return failed_; }

 private:
  std::string dir_;
  out_file& input_;
  out_file& names_;
  out_file csv_;
  std::string line_;
  bool failed_ = false;
};

bool parse_number(std::string_view text, std::uint64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
  std::fprintf(stderr,
               "usage: natjoin_gen star|m2m|cross|chain|zipf|text|wide|keyed|sparse|uuid\n"
               "                   N DIR [SEED]\n"
               "Writes DIR/input.txt, DIR/NAME.csv per table, DIR/tables.txt and\n"
               "DIR/expected_rows; prints the expected result row count.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage();
  std::optional<workload> w = parse_workload(argv[1]);
  std::uint64_t n = 0;
  std::uint64_t seed = default_seed;
  if (!w || !parse_number(argv[2], n) || n == 0 || n > 2'000'000'000 ||
      (argc == 5 && !parse_number(argv[4], seed)))
    return usage();
  const std::string dir = argv[3];

  out_file input;
  out_file names;
  if (!input.open(dir + "/input.txt") || !names.open(dir + "/tables.txt")) {
    std::fprintf(stderr, "natjoin_gen: cannot create files in %s\n", dir.c_str());
    return 1;
  }
  input.write(std::string(workload_name(*w)) + " workload, N=" + std::to_string(n) +
              ", seed " + std::to_string(seed) + "\n");
  file_sink sink(dir, input, names);
  const std::uint64_t rows = generate(*w, n, seed, sink);

  out_file expected;
  const bool opened = expected.open(dir + "/expected_rows");
  expected.write(std::to_string(rows) + "\n");
  if (sink.failed() || !input.close() || !names.close() || !opened || !expected.close()) {
    std::fprintf(stderr, "natjoin_gen: cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(rows));
  return 0;
}
