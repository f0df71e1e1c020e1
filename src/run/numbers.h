// Numbers as the window and vornel-db show them: in the Portuguese (Brazil)
// way whatever the system's locale, since every text around them is
// Portuguese ("21.225.500 bytes", "45,3 MiB").
#pragma once

#include <cstdint>
#include <string>

namespace vornel::run {

// Digits grouped by threes with '.', a '-' before a negative number:
// 21225500 gives "21.225.500".
std::string GroupedNumber(int64_t number);

// `value` with one decimal after a ',' and its whole part grouped:
// 1234.56 gives "1.234,6".
std::string OneDecimal(double value);

// `bytes` in mebibytes with one decimal after a ',': "45,3 MiB".
std::string Mebibytes(double bytes);

}  // namespace vornel::run
