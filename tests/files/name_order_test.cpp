// The one rule for names "letter case aside": letters of every alphabet fold,
// and a byte that is not UTF-8 matches only itself.
#include "files/name_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornel::files {
namespace {

TEST(NameOrder, SameNameButForLetterCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"VENDAS.LDB", "vendas.ldb", true},
      {"ÁGUA.LACCDB", "água.laccdb", true},
      {"ÇÃÜÉ.mdb", "çãüé.MDB", true},
      {"agua.ldb", "água.ldb", false},  // an accent is no letter case
      {"a\xff.ldb", "A\xff.LDB", true},
      {"a\xff.ldb", "a\xfe.ldb", false},
      {"a\xc3.ldb", "a\xe3.ldb", false},  // a torn sequence is no character
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_TRUE(EndsWithIgnoringCase("/a/VENDAS.OLD", "old"));
  EXPECT_FALSE(EndsWithIgnoringCase("old", "vendas.old"));
}

TEST(NameOrder, SortsByFoldedCharactersThenByBytes) {
  std::vector<std::string> names = {"b\xff.mdb", "Écran.mdb", "ébano.mdb", "Zeta.mdb", "zeta.mdb",
                                    "Ábaco.mdb", "abc.mdb",   "10.mdb",    "9.mdb"};
  SortByName(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"10.mdb", "9.mdb", "abc.mdb", "b\xff.mdb", "Zeta.mdb",
                                             "zeta.mdb", "Ábaco.mdb", "ébano.mdb", "Écran.mdb"}));
}

}  // namespace
}  // namespace vornel::files
