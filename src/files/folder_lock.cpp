/*
 * Builds and reads the holder's line of a folder lock, and the refusal that a blocked run reports.
 * Each platform's lock calls these. HolderLine writes "process TAB host TAB seconds" ending in a
 * newline. DescribeHolder turns such a line back into a Portuguese phrase, or returns empty for
 * partial or malformed text. HeldBy puts that phrase, or "outro processo", into a FileError.
 */
#include "files/folder_lock.h"

#include <cerrno>
#include <vector>

#include "files/folder_lock_internal.h"

namespace vornel::files::folder_lock {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 19 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string HolderLine(uint64_t process, const std::string& host) {
  return std::to_string(process) + "\t" + host + "\t" +
         std::to_string(static_cast<long long>(time(nullptr))) + "\n";
}

std::string DescribeHolder(std::string_view text) {
  // A line without its final newline may still be being written, so it describes no one yet.
  if (text.empty() || text.back() != '\n') return "";
  text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = text.find('\t', start);
    // Splits on every tab, so "12\th\t5" gives "12", "h" and "5", and "1\t\t2" gives an empty
    // host.
    fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 3 || !AllDigits(fields[0]) || !AllDigits(fields[2])) return "";
  for (const char c : fields[1]) {
    if (static_cast<unsigned char>(c) < 0x20) return "";
  }
  std::string described = "processo " + std::string(fields[0]);
  if (!fields[1].empty()) described += " na máquina '" + std::string(fields[1]) + "'";
  const time_t started = static_cast<time_t>(std::stoll(std::string(fields[2])));
  tm local{};
  char when[32];
  // If the start time cannot be converted or formatted, the phrase just leaves it out.
  if (LocalTime(started, &local) && strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &local))
    described += std::string(", iniciada em ") + when;
  return described;
}

FileError HeldBy(const std::string& folder, const std::string& holder) {
  FileError error;
  error.number = ErrorNumber::kPathAccess;
  error.system_error = EWOULDBLOCK;
  error.path = folder;
  error.message = "Outra execução do Vornel está trabalhando na pasta '" + folder + "' (" +
                  (holder.empty() ? std::string("outro processo") : holder) +
                  "). Duas execuções na mesma pasta não podem trabalhar ao mesmo tempo: espere "
                  "que ela termine e execute de novo.";
  return error;
}

}  // namespace vornel::files::folder_lock
