// Repairs each input and checks the repaired copy: the tolerant reading
// (pages skipped, rows dropped, long values nulled, tables left out), the
// indexes rebuilt from the rows kept and the record of losses all run on
// damaged files. Findings (the process aborts with a message) besides
// crashes, hangs and sanitizer reports:
//   - a repair that fails without naming the file, or leaving a file in the
//     folder;
//   - a repaired copy that does not open, or that the checker finds
//     inconsistent: whatever the damage, a repair must give a sound file.
// A repair refused with a Status (no header, no catalog definition, a wrong
// password) is a clean outcome.
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/check/check.h"
#include "engine/db_engine.h"
#include "engine/read/database.h"
#include "engine/read/loss_record.h"
#include "work_folder.h"

namespace {

using namespace vornel::engine;
using vornel::ErrorNumber;
using vornel::fuzz::Finding;
using vornel::fuzz::WorkFolder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WorkFolder folder;
  if (!folder.WriteInput(data, size)) return 0;
  const auto finding = [&](const std::string& what) {
    Finding("repair_database_fuzzer: " + what + " (kept in " + folder.path() + ")");
  };
  DBEngine engine;
  CompactOptions options;
  options.sort_memory_bytes = 16 << 10;  // larger indexes are sorted in runs and merged
  // Seeds from the password-protected corpus files use this password.
  std::string password;
  LossRecord losses;
  Status repaired =
      engine.RepairDatabase(folder.input(), folder.copy(), password, &losses, options);
  if (repaired.number() == ErrorNumber::kNotValidPassword) {
    password = "password";
    losses = LossRecord();
    repaired = engine.RepairDatabase(folder.input(), folder.copy(), password, &losses, options);
  }
  if (!repaired.ok()) {
    if (repaired.message().find(folder.path()) == std::string::npos)
      finding("a failed repair names no file: " + repaired.ToString());
    for (const std::string& name : folder.Leftovers())
      finding("a failed repair (" + repaired.ToString() + ") left \"" + name + "\" behind");
    return 0;
  }
  std::unique_ptr<Database> copy;
  const Status opened = Database::Open(folder.copy(), password, &copy);
  if (!opened.ok()) finding("the repaired copy does not open: " + opened.ToString());
  const CheckReport report = CheckDatabase(*copy);
  if (!report.consistent())
    finding("the repaired copy is inconsistent: " + report.findings.front());
  copy.reset();
  unlink(folder.copy().c_str());
  return 0;
}
