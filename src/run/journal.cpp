#include "run/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>

#include "engine/crypto/crypto.h"

namespace vornel::run {
namespace {

constexpr char kRecordStart[] = "vornel journal 1 ";
constexpr char kRecordEnd[] = "end ";

class Sha256 {
 public:
  void Add(const void* bytes, size_t length) {
    hasher_.Add(std::span(static_cast<const uint8_t*>(bytes), length));
  }
  // Empty when the crypto library failed.
  std::string Hex() {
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

std::string Escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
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
    if (++i == text.size()) return false;
    if (text[i] == '\\') *name += '\\';
    else if (text[i] == 't') *name += '\t';
    else if (text[i] == 'n') *name += '\n';
    else return false;
  }
  // A name of the folder itself, never a path.
  return !name->empty() && *name != "." && *name != ".." && name->find('/') == std::string::npos &&
         name->find('\0') == std::string::npos;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

std::string RecordText(const JournalRecord& record) {
  std::string body = std::string(kRecordStart) +
                     (record.phase == JournalPhase::kCompacting ? "compacting" : "renaming") + "\n";
  for (const JournalEntry& entry : record.entries) {
    body += Escaped(entry.database) + "\t" + Escaped(entry.backup) + "\t" + Escaped(entry.temporary) +
            "\t" + Escaped(entry.final_name) + "\t" +
            (entry.copy_size < 0 ? "-" : std::to_string(entry.copy_size)) + "\t" +
            (entry.copy_checksum.empty() ? "-" : entry.copy_checksum) + "\n";
  }
  return body + kRecordEnd + Sha256Of(body) + "\n";
}

bool ParseEntry(std::string_view line, JournalEntry* entry) {
  const std::vector<std::string_view> fields = Split(line, '\t');
  if (fields.size() != 6) return false;
  if (!Unescaped(fields[0], &entry->database) || !Unescaped(fields[1], &entry->backup) ||
      !Unescaped(fields[2], &entry->temporary) || !Unescaped(fields[3], &entry->final_name))
    return false;
  entry->copy_size = -1;
  entry->copy_checksum.clear();
  if (fields[4] != "-") {
    if (fields[4].empty() || fields[4].size() > 18 ||
        fields[4].find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    entry->copy_size = std::stoll(std::string(fields[4]));
  }
  if (fields[5] != "-") {
    if (fields[5].size() != 64 || fields[5].find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return false;
    entry->copy_checksum = fields[5];
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string JournalPath(const std::string& folder) { return files::JoinPath(folder, kJournalName); }

bool Journal::Start(const std::string& folder, const JournalRecord& record, std::unique_ptr<Journal>* out,
                    files::FileError* error) {
  const std::string path = JournalPath(folder);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = files::SystemFailure(errno, path, "Não foi possível criar o diário da execução");
    return false;
  }
  out->reset(new Journal(folder, fd));
  // Recovery leaves a locked journal alone: it belongs to this live run.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = files::SystemFailure(errno, path, "Não foi possível bloquear o diário da execução");
    (*out)->Finish(nullptr);
    out->reset();
    return false;
  }
  if (!(*out)->Append(record, error) || !files::SyncFolder(folder, error)) {
    (*out)->Finish(nullptr);
    out->reset();
    return false;
  }
  return true;
}

Journal::~Journal() {
  if (fd_ >= 0) close(fd_);
}

bool Journal::Append(const JournalRecord& record, files::FileError* error) {
  if (!WriteAll(fd_, RecordText(record)) || fdatasync(fd_) != 0) {
    *error = files::SystemFailure(errno, JournalPath(folder_), "Não foi possível gravar o diário da execução");
    return false;
  }
  return true;
}

bool Journal::Finish(files::FileError* error) {
  const std::string path = JournalPath(folder_);
  files::FileError ignored;
  files::FileError* report = error ? error : &ignored;
  if (!files::DeleteFile(path, report)) return false;
  close(fd_);
  fd_ = -1;
  return files::SyncFolder(folder_, report);
}

bool ReadLastRecord(int fd, JournalRecord* record) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() > (64u << 20)) return false;
    text.append(buffer, static_cast<size_t>(got));
  }
  bool found = false;
  size_t position = 0;
  while (position < text.size()) {
    const size_t record_start = position;
    JournalRecord candidate;
    size_t line_end = text.find('\n', position);
    if (line_end == std::string::npos) break;
    std::string_view header(text.data() + position, line_end - position);
    if (!header.starts_with(kRecordStart)) break;
    const std::string_view phase = header.substr(sizeof kRecordStart - 1);
    if (phase == "compacting") candidate.phase = JournalPhase::kCompacting;
    else if (phase == "renaming") candidate.phase = JournalPhase::kRenaming;
    else break;
    position = line_end + 1;
    bool complete = false;
    while ((line_end = text.find('\n', position)) != std::string::npos) {
      const std::string_view line(text.data() + position, line_end - position);
      const size_t body_end = position;
      position = line_end + 1;
      if (line.starts_with(kRecordEnd)) {
        complete = line.substr(sizeof kRecordEnd - 1) ==
                   Sha256Of(std::string_view(text.data() + record_start, body_end - record_start));
        break;
      }
      JournalEntry entry;
      if (!ParseEntry(line, &entry)) break;
      candidate.entries.push_back(std::move(entry));
    }
    if (!complete) break;
    *record = std::move(candidate);
    found = true;
  }
  return found;
}

bool ChecksumOfFile(const std::string& path, int64_t* size, std::string* sha256, files::FileError* error) {
  int fd = -1;
  if (!files::OpenForReading(path, &fd, error)) return false;
  Sha256 sha;
  int64_t total = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = files::SystemFailure(errno, path, "Não foi possível ler");
      close(fd);
      return false;
    }
    if (got == 0) break;
    sha.Add(buffer, static_cast<size_t>(got));
    total += got;
  }
  close(fd);
  *sha256 = sha.Hex();
  *size = total;
  if (sha256->empty()) {
    *error = files::SystemFailure(ENOMEM, path, "Falha da biblioteca de criptografia ao calcular o resumo de");
    return false;
  }
  return true;
}

}  // namespace vornel::run
