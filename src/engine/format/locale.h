// The locale argument of CompactDatabase, a connect string such as
// ";LANGID=0x0409;CP=1252;COUNTRY=0": the collating order (LANGID), the code
// page and the country of the new database.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/util/status.h"

namespace vornel::engine {

struct Locale {
  uint16_t language_id = 0x0409;
  uint16_t code_page = 1252;
  uint16_t country = 0;

  // LANGID 0x0409 is the General sort order.
  bool is_general_sort_order() const { return language_id == kGeneralLanguageId; }
  static constexpr uint16_t kGeneralLanguageId = 0x0409;
};

// General sort order, English (US): the locale a compaction run asks for.
inline constexpr std::string_view kGeneralLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

// Parses `text`: parts separated by ';', each NAME=VALUE with NAME one of
// LANGID, CP, COUNTRY (any letter case) and VALUE decimal or 0x-hexadecimal.
// Empty parts are skipped; a missing part keeps its default. Fails with
// InvalidArgument on an unknown name or a bad number.
Status ParseLocale(std::string_view text, Locale* out);

}  // namespace vornel::engine
