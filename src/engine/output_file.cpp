/*
 * Writes a new database file page by page into a hidden temporary file beside the destination,
 * then gives it the destination's name only if that name is still free. Create opens the temporary
 * file exclusively. WritePage copies each page into a window buffer, encoding every page but the
 * first, and Flush sends runs of filled slots to the file with pwrite. Commit must come last: it
 * flushes, syncs and closes the file, renames it without replacing anything, and syncs the folder.
 */
#include "engine/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "engine/office_encryption.h"
#include "engine/rc4.h"

namespace vornel::engine {
namespace {

// Bytes of pages gathered before they go to the file.
constexpr size_t kWindowBytes = 4 << 20;

// A bare file name gives ".", and a name just under the root gives "/" rather than an empty
// folder.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Groups errno values into error numbers: full disk or quota, permission or read-only file system,
// and missing folder; any other value becomes a path access error.
Status ErrorFor(int error, const std::string& what) {
  std::string reason = std::strerror(error);
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return Status::IOError(ErrorNumber::kDiskFull, what + ": disco cheio (" + reason + ").");
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::IOError(ErrorNumber::kPermissionDenied,
                             what + ": permissão negada (" + reason + ").");
    case ENOENT:
    case ENOTDIR:
      return Status::IOError(ErrorNumber::kPathAccess,
                             what + ": a pasta não existe (" + reason + ").");
    default:
      return Status::IOError(ErrorNumber::kPathAccess, what + " (" + reason + ").");
  }
}

// Syncing the folder makes the new directory entry left by the rename durable.
Status SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrorFor(errno, "Não foi possível abrir a pasta \"" + folder + "\"");
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself is done.
  if (result != 0 && error != EINVAL && error != EROFS)
    return ErrorFor(error, "Não foi possível gravar a pasta \"" + folder + "\" no disco");
  return Status::Ok();
}

// Renames `from` to `to` unless `to` exists; never replaces it.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE checks for the destination and renames in one atomic step; only EINVAL or
  // ENOSYS, where it is unsupported, lead to the link fallback.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

// The temporary file sits in the destination's folder so the final rename stays on one file
// system. O_EXCL refuses an existing name, and after 100 clashing random suffixes Create gives up.
Status OutputFile::Create(const std::string& destination, uint32_t page_size,
                          uint32_t encoding_key, std::unique_ptr<OutputFile>* out) {
  std::string folder = FolderOf(destination);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", random());
    std::string temporary = folder + "/." + NameOf(destination) + ".vornel-" + suffix;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->reset(new OutputFile(destination, temporary, fd, page_size, encoding_key));
      return Status::Ok();
    }
    if (errno != EEXIST)
      return ErrorFor(errno, "Não foi possível criar a cópia compactada \"" + destination + "\"");
  }
  return Status::IOError(ErrorNumber::kPathAccess,
                         "Não foi possível criar um arquivo temporário para \"" + destination +
                             "\".");
}

OutputFile::OutputFile(std::string destination, std::string temporary_path, int fd,
                       uint32_t page_size, uint32_t encoding_key)
    : destination_(std::move(destination)),
      temporary_path_(std::move(temporary_path)),
      fd_(fd),
      page_size_(page_size),
      encoding_key_(encoding_key) {}

// Without a successful Commit the temporary file is removed, so no partial output stays behind.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_path_.c_str());
}

Status OutputFile::WriteError(int error, const std::string& what) const {
  return ErrorFor(error, what + " \"" + destination_ + "\"");
}

// A page outside the current window flushes it and starts a new window at that page. With
// 4096-byte pages a window holds 1024 pages, so after a window starting at 100, page 1123 is
// buffered but page 1124 or page 99 causes a flush.
Status OutputFile::WritePage(uint32_t page, std::span<const uint8_t> bytes) {
  if (bytes.size() != page_size_ || fd_ < 0)
    return Status::InvalidArgument(ErrorNumber::kNone, "Página de tamanho errado ao gravar \"" +
                                                           destination_ + "\".");
  const uint32_t window_pages = static_cast<uint32_t>(kWindowBytes / page_size_);
  if (page < window_first_page_ || page - window_first_page_ >= window_pages) {
    VORNEL_RETURN_IF_ERROR(Flush());
    window_first_page_ = page;
  }
  if (window_.empty()) {
    window_.resize(size_t{window_pages} * page_size_);
    window_filled_.assign(window_pages, false);
  }
  const size_t slot = page - window_first_page_;
  std::span<uint8_t> target(window_.data() + slot * page_size_, page_size_);
  std::copy(bytes.begin(), bytes.end(), target.begin());
  // Page 0 is never encoded; other pages take RC4 when a key is set, then the cipher when one is
  // set.
  if (page > 0 && encoding_key_ != 0) Rc4ApplyPage(encoding_key_, page, target);
  if (page > 0 && cipher_ && !cipher_->Encrypt(page, target)) {
    return Status::IOError(ErrorNumber::kNone, "Falha do OpenSSL ao cifrar a página " +
                                                   std::to_string(page) + " de \"" +
                                                   destination_ + "\".");
  }
  window_filled_[slot] = true;
  ++pages_written_;
  if (page + 1 > page_count_) page_count_ = page + 1;
  return Status::Ok();
}

// Each run of consecutive filled slots becomes one pwrite loop. Slots 0–2 and 4 filled give a
// three-page write at the window's offset and a one-page write four pages further on.
Status OutputFile::Flush() {
  for (size_t first = 0; first < window_filled_.size();) {
    if (!window_filled_[first]) {
      ++first;
      continue;
    }
    size_t end = first;
    while (end < window_filled_.size() && window_filled_[end]) window_filled_[end++] = false;
    const uint8_t* data = window_.data() + first * page_size_;
    const size_t length = (end - first) * page_size_;
    const off_t base = static_cast<off_t>(window_first_page_ + first) * page_size_;
    for (size_t done = 0; done < length;) {
      ssize_t written = ::pwrite(fd_, data + done, length - done, base + static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return WriteError(errno, "Falha ao gravar a cópia compactada");
      // A zero-byte write is treated as a full disk so the loop cannot spin.
      if (written == 0) return WriteError(ENOSPC, "Falha ao gravar a cópia compactada");
      done += static_cast<size_t>(written);
    }
    first = end;
  }
  return Status::Ok();
}

// Data reaches the disk before the final name is given, so the destination never names a partial
// file. fd_ is cleared before close so the destructor cannot close it twice.
Status OutputFile::Commit() {
  VORNEL_RETURN_IF_ERROR(Flush());
  if (::fsync(fd_) != 0) return WriteError(errno, "Falha ao gravar no disco a cópia compactada");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return WriteError(errno, "Falha ao fechar a cópia compactada");
  if (int error = RenameNoReplace(temporary_path_, destination_); error != 0) {
    if (error == EEXIST) return DestinationExists(destination_);
    return WriteError(error, "Não foi possível dar o nome final à cópia compactada");
  }
  committed_ = true;
  return SyncFolder(FolderOf(destination_));
}

Status DestinationExists(const std::string& destination) {
  return Status::InvalidArgument(ErrorNumber::kDatabaseAlreadyExists,
                                 "O arquivo de destino \"" + destination +
                                     "\" já existe; a cópia compactada não foi gravada.");
}

}  // namespace vornel::engine
