// The subcommands of vornel-db. Each takes its parsed arguments and returns
// the process exit status: 0 ok, 1 usage error, 2 database error (and, for
// compact-folder, 3 when some databases were skipped). Data goes to stdout,
// errors to stderr.
#pragma once

#include <string>
#include <vector>

#include "engine/util/status.h"
#include "passwords.h"

namespace vornel::tools {

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitDatabase = 2 };

struct CommandArgs {
  std::vector<std::string> operands;  // FILE, TABLE, SOURCE, DESTINATION...
  // From the first source that gives one (see passwords.h); wiped at exit.
  Secret password;
  bool password_given = false;  // --password PW (blanked in argv)
  std::string password_file;    // --password-file FILE
  bool include_system = false;  // --system
  // compact-folder only:
  std::string extension = "mdb";      // --ext EXT
  int jobs = 0;                       // --jobs N; 0: two per processor
  bool dry_run = false;               // --dry-run
  bool json = false;                  // --json
  bool repair = false;                // --repair
  bool remove_stale_locks = false;    // --remove-stale-locks
  int min_gain_percent = 0;           // --min-gain PERCENT
  bool recursive = false;             // --recursive
  std::vector<std::string> excludes;  // --exclude GLOB, repeatable
  bool follow = false;                // --follow (else --one-file-system)
  std::string metrics_file;           // --metrics FILE
  // repair only:
  std::string report;  // --report FILE (repair)
};

// Writes a failed status to stderr: its number and sentence, and for damage
// the place (file, page, offset) and what was wrong line by line.
void ReportError(const engine::Status& status);

int CommandInfo(const CommandArgs& args);
int CommandTables(const CommandArgs& args);
int CommandExport(const CommandArgs& args);
int CommandCheck(const CommandArgs& args);
int CommandCompact(const CommandArgs& args);
int CommandRecover(const CommandArgs& args);
int CommandCompactFolder(const CommandArgs& args);
int CommandRepair(const CommandArgs& args);

}  // namespace vornel::tools
