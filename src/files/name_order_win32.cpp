// FoldedName on Windows: MultiByteToWideChar reads each UTF-8 character
// (refusing what is not UTF-8, as glibc does) and LCMapStringEx lowers it
// with the invariant locale's Unicode case tables.
#include "files/file_system_win32.h"
#include "files/name_order.h"

namespace vornel::files {
namespace {

// How many bytes the UTF-8 character starting with `lead` takes; 0 for a
// byte that starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  return 0;
}

}  // namespace

std::u32string FoldedName(std::string_view name) {
  std::u32string folded;
  folded.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[at]);
    const size_t length = SequenceLength(lead);
    wchar_t wide[2];
    int units = 0;
    if (length > 0 && at + length <= name.size())
      units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data() + at,
                                  static_cast<int>(length), wide, 2);
    if (units <= 0) {
      folded += kLoneByteBase + lead;
      ++at;
      continue;
    }
    wchar_t lower[2];
    const int lowered = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide, units, lower, 2,
                                      nullptr, nullptr, 0);
    const wchar_t* character = lowered == units ? lower : wide;
    folded += units == 2 ? 0x10000 + ((static_cast<char32_t>(character[0]) - 0xD800) << 10) +
                               (static_cast<char32_t>(character[1]) - 0xDC00)
                         : static_cast<char32_t>(character[0]);
    at += length;
  }
  return folded;
}

}  // namespace vornel::files
