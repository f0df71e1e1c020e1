// The run journal: a small hidden file (kJournalName) in each folder a run
// touches, saying which names the run gives each database there, so that a
// run killed at any point (or a power cut) can be finished or undone by the
// next start (see recovery.h). The run writes it before pass 1 and again,
// with each copy's size and checksum, before pass 2, syncing each time, and
// removes it after its last folder sync. While a run works it holds the
// journal locked (as well as the folder's lock, files/folder_lock.h), so that
// recovery never acts on a live run's folder.
//
// The file is a sequence of records, each appended whole and synced:
//
//   vornel journal 2 PHASE BYTES      PHASE: compacting | renaming
//   DATABASE TAB BACKUP TAB TEMPORARY TAB FINAL TAB SIZE TAB SHA256 TAB ORIGINAL
//   ...                               (one line per database of the folder)
//   end SHA256                        checksum of the record's lines above
//
// BYTES is the length of the database lines, so that a record cut short (a
// crash while it was written, or a file that lost its end) is told from a
// whole one, and a damaged one from both; the checksum covers the first
// line too. Names are the files' names within the folder (never a path: a
// journal can only name files of its own folder), with '\', TAB and newline
// escaped as \\, \t and \n. SIZE and SHA256 are "-" before pass 2. ORIGINAL
// is the database's fingerprint when its copy was made, "BYTES,SECONDS,
// NANOSECONDS,DEVICE,INODE" (size, last write, identity), "-" before pass 2.
// A journal of an earlier version ("vornel journal 1 PHASE", no BYTES, lines
// that may lack ORIGINAL) reads the same way, its end found by its "end" line.
//
// Reading, the last whole record counts for what it says. What follows it
// and is not a whole record (cut or damaged) is kept in JournalReading: what
// that record would have said is unknown, and recovery (recovery.h) judges
// it by what it finds on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/locked_file.h"

namespace vornel::run {

inline constexpr char kJournalName[] = ".vornel-journal";

enum class JournalPhase { kCompacting, kRenaming };

struct JournalEntry {
  std::string database;       // the database's name, as listed
  std::string backup;         // its backup name
  std::string temporary;      // the compacted copy's name until pass 3
  std::string final_name;     // the compacted copy's name from pass 3 on
  int64_t copy_size = -1;     // from pass 2 on: the verified copy's size...
  std::string copy_checksum;  // ...and SHA-256, in lowercase hex
  // From pass 2 on: the database when its copy was made (size -1: unknown);
  // its change time is not kept (see files::Fingerprint::NotWrittenSince).
  files::Fingerprint original;
};

struct JournalRecord {
  JournalPhase phase = JournalPhase::kCompacting;
  std::vector<JournalEntry> entries;
};

std::string JournalPath(const std::string& folder);

// One folder's journal, written by a run.
class Journal {
 public:
  // Creates the journal of `folder` (refused, 58, when one exists), locks
  // it, writes `record` and syncs it and the folder.
  static bool Start(const std::string& folder, const JournalRecord& record,
                    std::unique_ptr<Journal>* out, files::FileError* error);

  // Appends `record` and syncs it: from then on it is the one that counts.
  bool Append(const JournalRecord& record, files::FileError* error);
  // Removes the journal and syncs the folder: the run is over.
  bool Finish(files::FileError* error);

 private:
  Journal(std::string folder, std::unique_ptr<files::LockedFile> file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string folder_;
  std::unique_ptr<files::LockedFile> file_;
};

// Whether `folder` holds a journal, and whether the run that wrote it still
// works (it holds the journal locked) or was interrupted.
enum class JournalFound { kNone, kOfALiveRun, kLeftBehind };
JournalFound FindJournal(const std::string& folder);

// What the journal's file is called in messages.
inline constexpr char kJournalWhat[] = "o diário da execução";

// A journal holds at most this many bytes; a larger file is not one.
inline constexpr size_t kJournalLimit = 64u << 20;

// What a journal's text holds beyond its whole records.
enum class JournalDamage {
  kNone,
  kCut,      // it ends inside a record: killed while writing it, or its end lost
  kDamaged,  // bytes that are no record, or a record that does not check
};

struct JournalReading {
  bool found = false;  // `record` is the last whole record
  JournalRecord record;
  // What follows that record (the whole text when none was found). A damaged
  // record before it does not count: the later record says all.
  JournalDamage after = JournalDamage::kNone;
};

// Reads a journal's `text` (at most kJournalLimit bytes); never fails.
JournalReading ReadJournal(std::string_view text);

// The size and SHA-256 (lowercase hex) of the file at `path`.
bool ChecksumOfFile(const std::string& path, int64_t* size, std::string* sha256,
                    files::FileError* error);

}  // namespace vornel::run
