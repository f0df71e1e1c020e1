/*
 * Formats numbers in the Brazilian way by hand, independent of the C locale: digits are grouped by
 * threes with '.' and one decimal follows a ','.
 */
#include "run/numbers.h"

#include <cmath>

namespace vornel::run {

std::string GroupedNumber(int64_t number) {
  // Unsigned, so that the most negative number has a magnitude too.
  uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : number;
  std::string digits;
  // The loop runs at least once, so 0 gives "0"; a '.' goes in front after every third digit, so
  // 1234567 gives "1.234.567".
  for (int count = 0; count == 0 || magnitude > 0; ++count, magnitude /= 10) {
    if (count > 0 && count % 3 == 0) digits.insert(digits.begin(), '.');
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
  }
  return number < 0 ? "-" + digits : digits;
}

std::string OneDecimal(double value) {
  // Rounding to tenths first lets the carry reach the whole part: 9.96 gives 100 tenths, so
  // "10,0".
  const int64_t tenths = std::llround(value * 10);
  const int64_t whole = tenths / 10;
  const int64_t tenth = (tenths < 0 ? -tenths : tenths) % 10;
  // For -0.4 the whole part is 0, which carries no sign, so the '-' is added here: "-0,4".
  const std::string sign = tenths < 0 && whole == 0 ? "-" : "";
  return sign + GroupedNumber(whole) + "," + std::to_string(tenth);
}

std::string Mebibytes(double bytes) { return OneDecimal(bytes / (1024.0 * 1024.0)) + " MiB"; }

}  // namespace vornel::run
