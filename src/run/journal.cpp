/*
 * Writes and reads a folder's journal. Each JournalRecord becomes a header line with version,
 * phase and body length, then one tab-separated line per entry, then an end line carrying the
 * SHA-256 of everything before it. Journal::Start creates the locked file and writes the first
 * record, Append adds later ones, and Finish deletes the file and syncs the folder. ReadJournal
 * keeps the last whole record and tells whether what follows it is cut short or damaged.
 * FindJournal tells a leftover journal from one still locked by a live run.
 */
#include "run/journal.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "engine/crypto/crypto.h"

namespace vornel::run {
namespace {

// Every record's first line begins so; the version follows.
constexpr char kRecordStart[] = "vornel journal ";
constexpr char kRecordEnd[] = "end ";
// "end " and 64 hex digits and a newline.
constexpr size_t kEndLineLength = sizeof kRecordEnd - 1 + 64 + 1;

class Sha256 {
 public:
  void Add(const void* bytes, size_t length) {
    hasher_.Add(std::span(static_cast<const uint8_t*>(bytes), length));
  }
  // Empty when the crypto library failed.
  std::string Hex() {
    // Hex writes each digest byte as two lowercase digits, high nibble first, so the 32 bytes of
    // SHA-256 give 64 characters.
    uint8_t digest[engine::crypto::DigestLength(engine::crypto::Hash::kSha256)];
    if (!hasher_.Finish(digest)) return "";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }

 private:
  engine::crypto::Hasher hasher_{engine::crypto::Hash::kSha256};
};

std::string Sha256Of(std::string_view text) {
  Sha256 sha;
  sha.Add(text.data(), text.size());
  return sha.Hex();
}

// Backslash, tab and newline are escaped because tab separates fields and newline ends an entry;
// every other byte passes through unchanged.
std::string Escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool Unescaped(std::string_view text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    // A trailing lone backslash, or an escape other than \\, \t or \n, fails the whole name.
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      *name += '\\';
    else if (text[i] == 't')
      *name += '\t';
    else if (text[i] == 'n')
      *name += '\n';
    else
      return false;
  }
  // A name of the folder itself, never a path.
  return files::IsPlainName(*name);
}

// Empty parts are kept: 'a,,b' gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::string FingerprintText(const files::Fingerprint& print) {
  // A negative size means no fingerprint and is written as '-'.
  if (print.size < 0) return "-";
  return std::to_string(print.size) + "," + std::to_string(print.modified.tv_sec) + "," +
         std::to_string(print.modified.tv_nsec) + "," + std::to_string(print.device) + "," +
         std::to_string(print.inode);
}

// Digits only, within 64 bits.
bool ParseNumber(std::string_view text, uint64_t* number) {
  // With digits checked first, from_chars fails only on overflow past 64 bits, such as
  // 18446744073709551616.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return failure == std::errc() && end == text.data() + text.size();
}

bool ParseFingerprint(std::string_view text, files::Fingerprint* print) {
  *print = {};
  if (text == "-") return true;
  const std::vector<std::string_view> fields = Split(text, ',');
  uint64_t numbers[5];
  if (fields.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (!ParseNumber(fields[i], &numbers[i])) return false;
  }
  // Size and seconds must fit the signed fields, and nanoseconds must stay below one second.
  if (numbers[0] > INT64_MAX || numbers[1] > INT64_MAX || numbers[2] >= 1000000000) return false;
  print->size = static_cast<int64_t>(numbers[0]);
  print->modified.tv_sec = static_cast<time_t>(numbers[1]);
  print->modified.tv_nsec = static_cast<long>(numbers[2]);
  print->device = numbers[3];
  print->inode = numbers[4];
  return true;
}

const char* PhaseText(JournalPhase phase) {
  return phase == JournalPhase::kCompacting ? "compacting" : "renaming";
}

std::string RecordText(const JournalRecord& record) {
  std::string lines;
  for (const JournalEntry& entry : record.entries) {
    lines += Escaped(entry.database) + "\t" + Escaped(entry.backup) + "\t" +
             Escaped(entry.temporary) + "\t" + Escaped(entry.final_name) + "\t" +
             (entry.copy_size < 0 ? "-" : std::to_string(entry.copy_size)) + "\t" +
             (entry.copy_checksum.empty() ? "-" : entry.copy_checksum) + "\t" +
             FingerprintText(entry.original) + "\n";
  }
  // The header's last number is the byte length of the entry lines, so a reader knows where the
  // end line starts; two 50-byte lines give 100.
  const std::string body = std::string(kRecordStart) + "2 " + PhaseText(record.phase) + " " +
                           std::to_string(lines.size()) + "\n" + lines;
  // The checksum covers the header and the entries, so any changed byte before the end line fails
  // the check.
  return body + kRecordEnd + Sha256Of(body) + "\n";
}

bool ParseEntry(std::string_view line, JournalEntry* entry) {
  const std::vector<std::string_view> fields = Split(line, '\t');
  // With only six fields the fingerprint reads as '-', an empty one.
  if (fields.size() != 6 && fields.size() != 7) return false;
  if (!Unescaped(fields[0], &entry->database) || !Unescaped(fields[1], &entry->backup) ||
      !Unescaped(fields[2], &entry->temporary) || !Unescaped(fields[3], &entry->final_name))
    return false;
  entry->copy_size = -1;
  entry->copy_checksum.clear();
  if (fields[4] != "-") {
    uint64_t size = 0;
    if (!ParseNumber(fields[4], &size) || size > INT64_MAX) return false;
    entry->copy_size = static_cast<int64_t>(size);
  }
  if (fields[5] != "-") {
    // Only 64 lowercase hex digits are accepted, the form Hex writes.
    if (fields[5].size() != 64 ||
        fields[5].find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return false;
    entry->copy_checksum = fields[5];
  }
  return ParseFingerprint(fields.size() == 7 ? fields[6] : "-", &entry->original);
}

}  // namespace

std::string JournalPath(const std::string& folder) { return files::JoinPath(folder, kJournalName); }

bool Journal::Start(const std::string& folder, const JournalRecord& record,
                    std::unique_ptr<Journal>* out, files::FileError* error) {
  std::unique_ptr<files::LockedFile> file;
  // Recovery leaves a locked journal alone: it belongs to this live run.
  if (!files::LockedFile::Create(JournalPath(folder), kJournalWhat, &file, error)) return false;
  out->reset(new Journal(folder, std::move(file)));
  // Start succeeds only after the first record is written and the folder synced. On either failure
  // the file is deleted and `*out` is left empty.
  if (!(*out)->Append(record, error) || !files::SyncFolder(folder, error)) {
    (*out)->Finish(nullptr);
    out->reset();
    return false;
  }
  return true;
}

JournalFound FindJournal(const std::string& folder) {
  std::unique_ptr<files::LockedFile> journal;
  bool held_elsewhere = false;
  files::FileError error;
  if (files::LockedFile::OpenExisting(JournalPath(folder), kJournalWhat, &journal, &held_elsewhere,
                                      &error))
    return JournalFound::kLeftBehind;
  // Opening succeeds only on a journal no one holds; held_elsewhere tells a live run's locked
  // journal from an absent one.
  return held_elsewhere ? JournalFound::kOfALiveRun : JournalFound::kNone;
}

bool Journal::Append(const JournalRecord& record, files::FileError* error) {
  return file_->Append(RecordText(record), error);
}

bool Journal::Finish(files::FileError* error) {
  // file_ is released only after the delete succeeds, so a failed delete keeps it held.
  if (!files::DeleteFile(file_->path(), error)) return false;
  file_.reset();
  return files::SyncFolder(folder_, error);
}

namespace {

bool ParsePhase(std::string_view text, JournalPhase* phase) {
  for (const JournalPhase known : {JournalPhase::kCompacting, JournalPhase::kRenaming}) {
    if (text == PhaseText(known)) {
      *phase = known;
      return true;
    }
  }
  return false;
}

// The record at the start of `text`: kNone when it is whole (its length in
// `*length`), else why not.
JournalDamage ParseRecord(std::string_view text, JournalRecord* record, size_t* length) {
  const size_t header_end = text.find('\n');
  // With no newline, even the header is incomplete.
  if (header_end == std::string_view::npos) return JournalDamage::kCut;
  const std::vector<std::string_view> header =
      Split(text.substr(sizeof kRecordStart - 1, header_end - (sizeof kRecordStart - 1)), ' ');
  size_t body_end = 0;  // where the end line begins
  if (header.size() == 3 && header[0] == "2") {
    uint64_t lines = 0;
    if (!ParseNumber(header[2], &lines) || lines > kJournalLimit) return JournalDamage::kDamaged;
    // Example: a header ending at byte 30, followed by 100 entry bytes, puts the end line at byte
    // 131.
    body_end = header_end + 1 + static_cast<size_t>(lines);
    // A body or end line that runs past the text means the write was cut short.
    if (body_end + kEndLineLength > text.size()) return JournalDamage::kCut;
  } else if (header.size() == 2 && header[0] == "1") {
    // An earlier version's record ends at its first "end" line.
    body_end = header_end + 1;
    // A record headed '1' has no length, so its lines are walked until one starts with "end ".
    while (!text.substr(body_end).starts_with(kRecordEnd)) {
      const size_t line_end = text.find('\n', body_end);
      if (line_end == std::string_view::npos) return JournalDamage::kCut;
      body_end = line_end + 1;
    }
    if (body_end + kEndLineLength > text.size()) return JournalDamage::kCut;
  } else {
    return JournalDamage::kDamaged;
  }
  const std::string_view body = text.substr(0, body_end);
  const std::string_view end_line = text.substr(body_end, kEndLineLength);
  if (!end_line.starts_with(kRecordEnd) || end_line.back() != '\n' ||
      end_line.substr(sizeof kRecordEnd - 1, 64) != Sha256Of(body))
    return JournalDamage::kDamaged;
  // It checks: a line that does not read is one written by hand, and the
  // record as a whole is not trusted.
  if (!ParsePhase(header[1], &record->phase)) return JournalDamage::kDamaged;
  std::string_view lines = body.substr(header_end + 1);
  record->entries.clear();
  while (!lines.empty()) {
    const size_t line_end = lines.find('\n');
    JournalEntry entry;
    // Inside a body whose checksum matched, a line with no newline or one that does not parse
    // damages the whole record.
    if (line_end == std::string_view::npos || !ParseEntry(lines.substr(0, line_end), &entry))
      return JournalDamage::kDamaged;
    record->entries.push_back(std::move(entry));
    lines.remove_prefix(line_end + 1);
  }
  *length = body_end + kEndLineLength;
  return JournalDamage::kNone;
}

}  // namespace

JournalReading ReadJournal(std::string_view text) {
  JournalReading reading;
  // An empty journal was created and never written: cut before its first record.
  if (text.empty()) reading.after = JournalDamage::kCut;
  size_t position = 0;
  while (position < text.size()) {
    const std::string_view rest = text.substr(position);
    JournalRecord record;
    size_t length = 0;
    const std::string_view start(kRecordStart);
    // Text that is only the start of the prefix, such as 'vornel jo', counts as cut; anything else
    // is damaged.
    const JournalDamage damage = rest.starts_with(start)   ? ParseRecord(rest, &record, &length)
                                 : start.starts_with(rest) ? JournalDamage::kCut
                                                           : JournalDamage::kDamaged;
    // Each whole record replaces the one before, so the last whole record is returned, and after
    // is reset to kNone.
    if (damage == JournalDamage::kNone) {
      reading.found = true;
      reading.record = std::move(record);
      reading.after = JournalDamage::kNone;
      position += length;
      continue;
    }
    // A cut after a clean state stays cut; anything following earlier damage is damaged.
    reading.after = damage == JournalDamage::kCut && reading.after == JournalDamage::kNone
                        ? JournalDamage::kCut
                        : JournalDamage::kDamaged;
    // A later record may still be whole (the newline before it may be the
    // byte damaged). What seemed cut short then goes on, so it is damaged.
    const size_t next = rest.find(kRecordStart, 1);
    if (next == std::string_view::npos) break;
    reading.after = JournalDamage::kDamaged;
    // Resumes at the next prefix found after the failing one.
    position += next;
  }
  return reading;
}

bool ChecksumOfFile(const std::string& path, int64_t* size, std::string* sha256,
                    files::FileError* error) {
  Sha256 sha;
  int64_t total = 0;
  const bool read = files::ReadInPieces(
      path,
      [&](std::string_view piece) {
        // Each piece is hashed and counted as it arrives.
        sha.Add(piece.data(), piece.size());
        total += static_cast<int64_t>(piece.size());
      },
      error);
  if (!read) return false;
  *sha256 = sha.Hex();
  *size = total;
  // An empty digest means the crypto library failed; it is reported as an ENOMEM system failure on
  // `path`.
  if (sha256->empty()) {
    if (error)
      *error = files::SystemFailure(ENOMEM, path,
                                    "Falha da biblioteca de criptografia ao calcular o resumo de");
    return false;
  }
  return true;
}

}  // namespace vornel::run
