// The run journal's reader (src/run/journal.h) on any bytes: it never fails
// nor reads past them, and a whole record written after them is found and
// counts, with nothing said to follow it, whatever came before (a cut or
// damaged record, zeros, another version's lines). Input: a journal's text;
// seeds are journals naming the corpus's databases (make_seeds).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "run/journal.h"
#include "work_folder.h"

namespace {

using namespace vornel::run;
using vornel::fuzz::Finding;

// A record as the run writes it, read back from a journal of its own.
std::string WholeRecord() {
  vornel::fuzz::WorkFolder folder;
  JournalRecord record;
  record.phase = JournalPhase::kRenaming;
  record.entries.push_back(
      {"fim\tde\\linha\n.mdb", "x.old", "x.tmp", "x.mdb", 4096, std::string(64, 'f'), {}});
  std::unique_ptr<Journal> journal;
  vornel::files::FileError error;
  if (!Journal::Start(folder.path(), record, &journal, &error)) Finding(error.message);
  std::string text;
  if (!vornel::files::ReadInPieces(
          JournalPath(folder.path()), [&](std::string_view piece) { text += piece; }, &error))
    Finding(error.message);
  journal->Finish(nullptr);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string record = WholeRecord();
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadJournal(text);
  const JournalReading reading = ReadJournal(text + record);
  if (!reading.found || reading.after != JournalDamage::kNone ||
      reading.record.entries.size() != 1 ||
      reading.record.entries[0].database != "fim\tde\\linha\n.mdb")
    Finding("a whole record after the input was not the one that counts");
  return 0;
}
