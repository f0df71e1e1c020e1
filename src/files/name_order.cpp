/*
 * Compares and sorts names through FoldedName, so letter case never decides equality or order.
 */
#include "files/name_order.h"

#include <algorithm>
#include <utility>

namespace vornel::files {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  // Byte-equal names match without being folded at all.
  return a == b || FoldedName(a) == FoldedName(b);
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return FoldedName(name).ends_with(FoldedName(suffix));
}

void SortByName(std::vector<std::string>* names) {
  std::vector<std::pair<std::u32string, std::string>> keyed;
  keyed.reserve(names->size());
  for (std::string& name : *names) keyed.emplace_back(FoldedName(name), std::move(name));
  // Pairs sort by folded key first, then by the original bytes, so names differing only in case
  // keep a fixed order.
  std::sort(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) (*names)[i] = std::move(keyed[i].second);
}

}  // namespace vornel::files
