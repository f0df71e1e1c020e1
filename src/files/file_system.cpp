// The file-system layer's parts that are the same on every platform: the
// words for errors, paths, and the names of NewFile's temporaries.
#include "files/file_system.h"

#include <algorithm>
#include <cerrno>

#include "files/file_system_internal.h"

namespace vornel::files {
namespace internal {

// Joins the prefix, the Portuguese reason and a full stop, and takes the number from NumberFor.
// For example, the prefix "Não foi possível apagar '/a/x.mdb'" with ENOENT gives number 53 and the
// message "Não foi possível apagar '/a/x.mdb': arquivo ou pasta não encontrado."
FileError Failure(int system_error, const std::string& path, const std::string& prefix) {
  FileError error;
  error.number = NumberFor(system_error);
  error.system_error = system_error;
  error.path = path;
  error.message = prefix + ": " + SystemReason(system_error) + ".";
  return error;
}

// An empty name is not hidden. "." and ".." start with a dot, so they count as hidden and are
// skipped with the rest.
bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Scans back from the end and stops just past the root; the first separator met ends the folder
// part. For example, "/a/b.mdb" gives "b.mdb", "b.mdb" gives itself, and "/" and "/a/" give "".
std::string BaseName(const std::string& path) {
  for (size_t at = path.size(); at > RootLength(path); --at)
    if (IsSeparator(path[at - 1])) return path.substr(at);
  return path.substr(RootLength(path));
}

}  // namespace internal

using internal::IsHidden;

// The prefix is the action followed by the quoted path, so the path shows in the message as well
// as in error.path.
FileError SystemFailure(int system_error, const std::string& path, const std::string& action) {
  return internal::Failure(system_error, path, action + " '" + path + "'");
}

// Always returns false, whether or not an error was asked for.
bool Fail(FileError* error, int system_error, const std::string& path, const std::string& action) {
  if (error) *error = SystemFailure(system_error, path, action);
  return false;
}

// ENOTDIR counts as not found and ENOTEMPTY as already exists. EDQUOT joins disk full only where
// the platform defines it, and EFBIG joins it too. Any other errno, EIO and EBUSY among them,
// becomes 75.
ErrorNumber NumberFor(int system_error) {
  switch (system_error) {
    case ENOENT:
    case ENOTDIR: return ErrorNumber::kFileNotFound;
    case EEXIST:
    case ENOTEMPTY: return ErrorNumber::kFileAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorNumber::kPermissionDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return ErrorNumber::kDiskFull;
    default: return ErrorNumber::kPathAccess;
  }
}

// The preprocessor guard adds EOPNOTSUPP only where it differs from ENOTSUP; where the two are
// equal, a second case label with the same value would not compile. An errno not listed here is
// worded by the platform's OtherSystemReason.
std::string SystemReason(int system_error) {
  switch (system_error) {
    case ENOENT: return "arquivo ou pasta não encontrado";
    case EEXIST: return "já existe um arquivo ou pasta com esse nome";
    case ENOTEMPTY: return "a pasta não está vazia";
    case EACCES:
    case EPERM: return "permissão negada";
    case EROFS: return "o sistema de arquivos é somente leitura";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "disco cheio";
    case EFBIG: return "o arquivo ficaria grande demais para este sistema de arquivos";
    case EBUSY:
    case ETXTBSY: return "o arquivo está em uso";
    case EIO: return "erro de leitura ou gravação no disco";
    case EISDIR: return "é uma pasta";
    case ENOTDIR: return "parte do caminho não é uma pasta";
    case ENAMETOOLONG: return "nome longo demais";
    case ELOOP: return "atalhos (links simbólicos) demais no caminho";
    case EXDEV: return "os dois nomes ficam em sistemas de arquivos diferentes";
    case EMLINK: return "links demais para o mesmo arquivo";
    case EINVAL: return "operação inválida para este arquivo ou sistema de arquivos";
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return "operação não suportada por este sistema de arquivos";
    case ENOSYS: return "operação não suportada por este sistema";
    case EMFILE:
    case ENFILE: return "arquivos abertos demais";
    case ENOMEM: return "memória insuficiente";
    case EAGAIN: return "recurso temporariamente indisponível";
    case EINTR: return "operação interrompida";
    case ENXIO:
    case ENODEV: return "dispositivo não disponível";
#ifdef ESTALE
    case ESTALE: return "o arquivo deixou de existir no servidor de rede";
#endif
    case ETIMEDOUT: return "o servidor ou o disco não respondeu a tempo";
    case EBADF: return "arquivo não aberto";
    case EOVERFLOW: return "arquivo grande demais para esta operação";
    case EILSEQ: return "o nome não é texto UTF-8 válido";
    default: return internal::OtherSystemReason(system_error);
  }
}

// No separator is added after a folder that already ends in one. An empty folder yields the
// separator followed by the name, which on POSIX is an absolute path.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && internal::IsSeparator(folder.back())) return folder + name;
  return folder + internal::kSeparator + name;
}

// A separator that falls inside the root keeps the root: "/b.mdb" gives "/", not "". A trailing
// separator is dropped, so "/a/" gives "/a". A path with no separator gives its root, or "." when
// it is relative.
std::string FolderOf(const std::string& path) {
  const size_t root = internal::RootLength(path);
  for (size_t at = path.size(); at > 0; --at) {
    if (!internal::IsSeparator(path[at - 1])) continue;
    return at - 1 < root ? path.substr(0, root) : path.substr(0, at - 1);
  }
  return root > 0 ? path.substr(0, root) : ".";
}

// On failure *out is left as it was and the reason comes from OpenForReading. On success the
// descriptor belongs to the hold until its destructor closes it.
bool ReadHold::Take(const std::string& path, std::unique_ptr<ReadHold>* out, FileError* error) {
  int fd = -1;
  if (!OpenForReading(path, &fd, error)) return false;
  out->reset(new ReadHold(fd));
  return true;
}

ReadHold::~ReadHold() { CloseFile(fd_); }

// Reads 64 KiB at a time with ReadAt at a growing offset. A short piece does not end the loop;
// only a read of zero bytes does. Each view points into the one buffer and is overwritten by the
// next read, so `piece` must copy what it keeps. On a read error, the pieces already handed over
// stay handed over.
bool ReadInPieces(const std::string& path, const std::function<void(std::string_view piece)>& piece,
                  FileError* error) {
  int fd = -1;
  if (!OpenForReading(path, &fd, error)) return false;
  std::vector<uint8_t> buffer(1 << 16);
  for (uint64_t offset = 0;;) {
    size_t got = 0;
    int system_error = 0;
    if (!ReadAt(fd, offset, buffer, &got, &system_error)) {
      CloseFile(fd);
      if (error) *error = SystemFailure(system_error, path, "Não foi possível ler");
      return false;
    }
    if (got == 0) break;
    piece(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
    offset += got;
  }
  CloseFile(fd);
  return true;
}

// Passing the bytes as char8_t makes std::filesystem take them as UTF-8 rather than in the
// locale's narrow encoding.
std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string FileNameOf(const std::string& path) { return internal::BaseName(path); }

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), internal::IsReservedInName);
}

// The mark is 8 bytes and the suffix 8 digits, so at least 17 bytes are needed: the hidden dot,
// the mark and the digits. For example, in ".x.mdb.vornel-0a1b2c3d" the suffix starts at size − 8
// and the mark just before it. Only lowercase hex digits pass, which is what "%08x" writes.
bool IsNewFileTemporaryName(const std::string& name) {
  const size_t mark = sizeof internal::kTemporaryMark - 1;
  const size_t digits = internal::kTemporarySuffixDigits;
  if (!IsHidden(name) || name.size() < 1 + mark + digits) return false;
  const size_t suffix = name.size() - digits;
  if (name.compare(suffix - mark, mark, internal::kTemporaryMark) != 0) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(suffix), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Compares device and inode only. If either path cannot be seen, its size is −1, SameFileAs is
// false, and the call succeeds without deleting anything. False comes only from a failed
// DeleteFile.
bool RemoveSecondName(const std::string& name, const std::string& other, bool* removed,
                      FileError* error) {
  *removed = false;
  if (!FingerprintOf(name).SameFileAs(FingerprintOf(other))) return true;
  if (!DeleteFile(name, error)) return false;
  *removed = true;
  return true;
}

}  // namespace vornel::files
