// FoldedName on POSIX: the C library reads UTF-8 and lowers letters in the
// C.UTF-8 locale.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cwchar>

#include "files/name_order.h"

namespace vornel::files {
namespace {

locale_t Utf8Locale() {
  static const locale_t locale = [] {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without it only ASCII letters fold, and every other byte stands alone.
    return utf8 ? utf8 : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

}  // namespace

std::u32string FoldedName(std::string_view name) {
  const locale_t utf8 = Utf8Locale();
  // mbrtowc reads with the calling thread's locale: C.UTF-8 for the loop.
  const locale_t previous = uselocale(utf8);
  std::u32string folded;
  folded.reserve(name.size());
  std::mbstate_t state{};
  for (size_t at = 0; at < name.size();) {
    wchar_t character = 0;
    size_t used = std::mbrtowc(&character, name.data() + at, name.size() - at, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      folded += kLoneByteBase + static_cast<unsigned char>(name[at]);
      state = std::mbstate_t{};
      ++at;
      continue;
    }
    folded += static_cast<char32_t>(towlower_l(static_cast<wint_t>(character), utf8));
    at += std::max<size_t>(used, 1);  // 0: a NUL byte
  }
  uselocale(previous);
  return folded;
}

}  // namespace vornel::files
