// File names compared as people read them, letter case aside: the one rule
// for sorting the databases of a folder (the window's list and
// `vornel-db compact-folder` alike) and for matching names whose case may
// differ (a lock file as a Windows share shows it, an extension as typed).
// Names are bytes; UTF-8 sequences are read as characters and lowered with
// the system's Unicode case tables (towlower in the C.UTF-8 locale on Linux,
// name_order_posix.cpp; LCMapStringEx with the invariant locale on Windows,
// name_order_win32.cpp), and a byte that is not UTF-8 stands for itself,
// unlike any character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornel::files {

// Where a byte that is not part of a UTF-8 character goes: the lone
// surrogates U+DC80..U+DCFF, which no UTF-8 sequence decodes to.
inline constexpr char32_t kLoneByteBase = 0xDC00;

// `name` with every letter lowered, one element a character.
std::u32string FoldedName(std::string_view name);

// Whether `a` and `b` are the same name but for letter case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Whether `name` ends in `suffix` but for letter case.
bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix);

// Sorts `names` by their folded characters' code points; names that differ
// only in case keep a fixed order (by their bytes).
void SortByName(std::vector<std::string>* names);

}  // namespace vornel::files
