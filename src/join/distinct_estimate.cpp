#include "join/distinct_estimate.h"

#include <algorithm>
#include <cmath>

namespace natjoin {

void distinct_estimate::merge(const distinct_estimate& other) {
  for (std::size_t i = 0; i < registers; ++i) registers_[i] = std::max(registers_[i], other.registers_[i]);
}

std::uint64_t distinct_estimate::count() const {
  // The harmonic mean of the registers' 2^rank, scaled; below a few times
  // the registers, where it is biased, the share of registers still empty
  // tells the count better.
  const double m = static_cast<double>(registers);
  double sum = 0;
  std::size_t empty = 0;
  for (std::uint8_t r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    empty += r == 0;
  }
  double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
  if (estimate <= 2.5 * m && empty > 0) estimate = m * std::log(m / static_cast<double>(empty));
  return static_cast<std::uint64_t>(std::llround(estimate));
}

}  // namespace natjoin
