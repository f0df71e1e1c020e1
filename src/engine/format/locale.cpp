/*
 * Turns a semicolon-separated NAME=VALUE string into a Locale. ParseLocale splits and trims each
 * part, then upper-cases the name to pick one of three uint16_t fields. ParseNumber reads the
 * value in decimal or 0x-hexadecimal. Any bad part stops the parse with an InvalidArgument status
 * built by Invalid, and *out is written only after every part has been accepted.
 */
#include "engine/format/locale.h"

#include <cctype>
#include <charconv>
#include <string>

namespace vornel::engine {
namespace {

std::string Upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool ParseNumber(std::string_view text, uint16_t* out) {
  int base = 10;
  // Only a 0x with digits after it switches to base 16: "0x0409" becomes 1033, while a bare "0x"
  // stays base 10 and then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed and must fit 16 bits, so "12a" and "65536" both fail.
  if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

Status Invalid(std::string_view text, const std::string& why) {
  return Status::InvalidArgument(ErrorNumber::kNone,
                                 "Localidade inválida '" + std::string(text) + "': " + why + ".");
}

}  // namespace

Status ParseLocale(std::string_view text, Locale* out) {
  Locale locale;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view part = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Empty parts, such as the one before a leading ';', are skipped.
    if (part.empty()) continue;
    size_t equals = part.find('=');
    if (equals == std::string_view::npos)
      return Invalid(text, "falta '=' em '" + std::string(part) + "'");
    std::string name = Upper(Trim(part.substr(0, equals)));
    std::string_view value = Trim(part.substr(equals + 1));
    // A name given twice takes the last value.
    uint16_t* field = name == "LANGID"    ? &locale.language_id
                      : name == "CP"      ? &locale.code_page
                      : name == "COUNTRY" ? &locale.country
                                          : nullptr;
    if (!field) return Invalid(text, "parâmetro desconhecido '" + name + "'");
    if (!ParseNumber(value, field))
      return Invalid(text, "valor inválido para " + name + ": '" + std::string(value) + "'");
  }
  *out = locale;
  return Status::Ok();
}

}  // namespace vornel::engine
