// Numbers in the Portuguese (Brazil) way, whatever the process's locale.
#include "run/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

namespace vornel::testing {
namespace {

TEST(NumbersTest, GroupedByThreesWithDotsAndMebibytesWithAComma) {
  struct Case {
    int64_t number;
    const char* grouped;
  };
  const Case grouped[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1.000"},
      {21225500, "21.225.500"},
      {-36864, "-36.864"},
      {2147483648, "2.147.483.648"},
      {std::numeric_limits<int64_t>::min(), "-9.223.372.036.854.775.808"},
  };
  struct Bytes {
    double bytes;
    const char* shown;
  };
  const Bytes mebibytes[] = {
      {0, "0,0 MiB"},
      {47500000, "45,3 MiB"},
      {1024.0 * 1024 * 1536, "1.536,0 MiB"},
  };
  // The system's locale would write "21,225,500" or "45.3": it must not matter.
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    for (const Case& test : grouped) EXPECT_EQ(run::GroupedNumber(test.number), test.grouped);
    for (const Bytes& test : mebibytes) EXPECT_EQ(run::Mebibytes(test.bytes), test.shown);
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace vornel::testing
