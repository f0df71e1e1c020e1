// The file-system layer: every operation on files and folders that the
// engine, the compaction run and the window need, each reporting a failure
// with its error number, the path and errno, worded in Brazilian Portuguese
// (no system text in English ever reaches a message); every `error`
// out-parameter may be null where the caller needs no reason. Plain C++, no Qt:
// one implementation over POSIX (file_system_posix.cpp), one over Win32
// (file_system_win32.cpp), and what both share (file_system.cpp). Paths are
// UTF-8; on Windows both '/' and '\' separate folders.
//
// Folder sync policy: after a rename or a deletion the folder is flushed with
// fsync. A file system that cannot flush folders answers EINVAL (procfs,
// some network and FUSE mounts) or ENOTSUP, and one mounted read-only may
// answer EROFS; those answers mean the names are as durable as that file
// system makes them, and are not a failure, for every caller alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/error_numbers.h"

namespace vornel::files {

// Why an operation failed: the error number users know (see
// error_numbers.h), errno (0 when the failure is not the system's; on
// Windows the errno a Win32 error stands for, or minus the Win32 number when
// none does), the path it failed on and a Portuguese description
// ("Não foi possível renomear '<caminho>': <motivo>.").
struct FileError {
  ErrorNumber number = ErrorNumber::kNone;
  int system_error = 0;
  std::string path;
  std::string message;

  int Number() const { return vornel::Number(number); }
};

// The error for `system_error` (errno) met by `action` on `path`.
FileError SystemFailure(int system_error, const std::string& path, const std::string& action);
// Keeps SystemFailure(...) in `*error` when one is asked for; false, so a
// failing call ends with `return Fail(...)`.
bool Fail(FileError* error, int system_error, const std::string& path, const std::string& action);

// The error number a user knows for errno `system_error`: 53 not found, 58
// already exists, 61 disk full, 70 permission denied, 75 anything else.
ErrorNumber NumberFor(int system_error);

// Why a system call failed (errno), in Brazilian Portuguese; an errno
// without its own wording gets a generic one naming its symbol and number.
std::string SystemReason(int system_error);

// `folder` and `name` joined by exactly one '/' ("/" + "x.mdb" gives "/x.mdb").
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder part of `path` ("/a/b.mdb" gives "/a", "b.mdb" gives ".").
std::string FolderOf(const std::string& path);

// The name part of `path`, after its last folder separator ("/a/b.mdb"
// gives "b.mdb").
std::string FileNameOf(const std::string& path);

// Whether `name` names a file of a folder and nothing more: not empty, not
// "." or "..", without a NUL, a folder separator or (on Windows) a ':'.
bool IsPlainName(const std::string& name);

// Names of the ordinary files of `folder` (regular files, not hidden, not
// symbolic links, folders or devices) whose extension matches `extension`,
// in the order the directory returns them. The match ignores letter case;
// '*' and '?' in `extension` are wildcards; an empty extension matches the
// names that have no extension. `left_out`, when given, gets the entries
// that match but are not ordinary files (a folder, a symbolic link, a FIFO...),
// hidden ones aside.
struct LeftOut {
  std::string name;
  std::string kind;  // "uma pasta", "um link simbólico"...
};
bool FindFiles(const std::string& folder, const std::string& extension,
               std::vector<std::string>* names, FileError* error,
               std::vector<LeftOut>* left_out = nullptr);

// Opens `path` for reading only. Only a regular file is accepted: a folder,
// a FIFO or a device is refused (75) without ever waiting on it. On Windows
// no other program may write to the file while it is open this way: an
// open for writing fails with a sharing violation, and a file another
// program has open for writing is refused (EBUSY, "em uso"); renaming and
// deleting it stay allowed.
bool OpenForReading(const std::string& path, int* fd, FileError* error);

// Holds `path` open as OpenForReading opens it until the object goes away:
// on Windows no other program can write to the file meanwhile. The run holds
// each database so from its compaction until its copy takes its place; on
// Linux, where nothing stops a writer, the fingerprints notice one.
class ReadHold {
 public:
  static bool Take(const std::string& path, std::unique_ptr<ReadHold>* out, FileError* error);
  ~ReadHold();
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;

 private:
  explicit ReadHold(int fd) : fd_(fd) {}
  int fd_;
};

// Reads the file at `path` (opened as OpenForReading opens it) from start to
// end, handing each piece read to `piece` in order.
bool ReadInPieces(const std::string& path, const std::function<void(std::string_view piece)>& piece,
                  FileError* error);

// Opens `path` for reading whatever it is, a pipe too (the shell's <(...)
// for a password file); read it with ReadOn.
bool OpenStreamForReading(const std::string& path, int* fd, FileError* error);
// Reads on from where the last read stopped, until `buffer` is full or the
// input ends: *got says how many bytes came.
bool ReadOn(int fd, std::span<uint8_t> buffer, size_t* got, int* system_error);

// Files are open as descriptors (on Windows, C runtime descriptors over the
// file's handle), read and written at an offset through these functions
// without moving a shared position, so threads may share one. Failures give
// the errno in *system_error; the caller words them.

// Reads `buffer.size()` bytes at `offset`, fewer only where the file ends:
// *got says how many.
bool ReadAt(int fd, uint64_t offset, std::span<uint8_t> buffer, size_t* got, int* system_error);
// Writes all of `bytes` at `offset` (a file system that takes nothing more
// is full: ENOSPC).
bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes, int* system_error);
// Flushes the file's bytes to disk.
bool SyncFile(int fd, int* system_error);
// Asks the system to start writing those bytes to disk now, so that a later
// SyncFile has less to wait for; only a hint, never a failure.
void StartWriteBack(int fd, uint64_t offset, size_t length);
// The length in bytes of the open file.
bool LengthOf(int fd, uint64_t* length, int* system_error);
void CloseFile(int fd);

// A new file written beside `destination` and given that name only once it
// is complete and on disk, so that a process killed while writing leaves
// nothing under any name. Where the file system allows it the file has no
// name at all until Publish() (O_TMPFILE, then linkat); elsewhere it is a
// hidden temporary (".NAME.vornel-XXXXXXXX", shortened to fit the folder's
// name limit) on which this process holds an exclusive lock while it
// writes, so that one left by a killed process is known as stale and
// removed by RemoveStaleTemporaries(). Destroyed unpublished, it is removed.
class NewFile {
 public:
  static bool Create(const std::string& destination, std::unique_ptr<NewFile>* out,
                     FileError* error);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }
  const std::string& destination() const { return destination_; }
  // The hidden temporary's path; empty while the file has no name.
  const std::string& temporary_path() const { return temporary_path_; }

  // Syncs the file, gives it the destination's name (never replacing an
  // existing file: EEXIST, 58), and syncs the folder. Should that last sync
  // fail, the name is taken away again: success means complete and durable.
  bool Publish(FileError* error);
  // The same, except that a file under the destination's name is replaced
  // in one step: the name holds the old file or the new one at every
  // instant. For the files the program keeps for itself (user_files.h),
  // never a database.
  bool PublishReplacing(FileError* error);

 private:
  NewFile(std::string destination, std::string temporary_path, int fd)
      : destination_(std::move(destination)), temporary_path_(std::move(temporary_path)), fd_(fd) {}
  bool GiveName(FileError* error);

  std::string destination_;
  std::string temporary_path_;
  int fd_ = -1;
  bool published_ = false;
};

// Whether the hidden file name `name` has the form of NewFile's temporaries.
bool IsNewFileTemporaryName(const std::string& name);

// Removes the hidden temporaries of NewFile in `folder` that no process
// holds locked any more (left by a process that was killed); appends the
// names removed to `removed`.
void RemoveStaleTemporaries(const std::string& folder, std::vector<std::string>* removed);

// Length in bytes of the file at `path`.
bool FileLength(const std::string& path, int64_t* length, FileError* error);

// True when an ordinary file (as FindFiles lists) stands at exactly `path`.
bool OrdinaryFileExists(const std::string& path);

// True when anything (file, folder, link) stands at `path`.
bool PathExists(const std::string& path);

// True when a folder (or a link to one) stands at `path`.
bool FolderExists(const std::string& path);

// (<windows.h> makes DeleteFile a macro for DeleteFileW; this layer's own
// takes the name wherever both are included.)
#ifdef DeleteFile
#undef DeleteFile
#endif
bool DeleteFile(const std::string& path, FileError* error);

// Whether a program holds the file at `path` open. Only Windows can tell
// (an exclusive open fails with a sharing violation); on Linux, which cannot
// see a program on another machine, the answer is always yes.
bool HeldByAProgram(const std::string& path);

// Deletes `path` only while no program holds it open, in one step that no
// program can slip into: false with `*held` set when one does. Only Windows
// can tell (an exclusive open fails with a sharing violation); Linux cannot
// see a program on another machine holding a file, so there every file
// counts as held and is never deleted here.
bool DeleteUnlessHeld(const std::string& path, bool* held, FileError* error);

// Renames `from` to `to`, failing (errno EEXIST, 58) when `to` exists: an
// existing file is never replaced.
bool RenameNoReplace(const std::string& from, const std::string& to, FileError* error);

// Renames `from` over `to` in one atomic step: `to` holds either its old
// file or `from`'s at every instant. Only the run's pass 3 uses it, to put a
// verified copy over the database it was made from.
bool RenameReplacing(const std::string& from, const std::string& to, FileError* error);

// Swaps the files named `first` and `second` in one atomic step: both names
// stay taken throughout, and neither file is lost.
bool ExchangeNames(const std::string& first, const std::string& second, FileError* error);

// Whether `system_error`, met by ExchangeNames, means the file system cannot
// swap two names (network mounts, FAT); RenameReplacing is what is left.
bool CannotExchange(int system_error);

// Gives the file at `from` a second name `to` (a hard link), failing (EEXIST,
// 58) when `to` exists.
bool MakeLink(const std::string& from, const std::string& to, FileError* error);

// Deletes `name` when it is a second name (hard link) of the file at
// `other`, setting `*removed`; nothing else is ever deleted. False when the
// deletion failed.
bool RemoveSecondName(const std::string& name, const std::string& other, bool* removed,
                      FileError* error);

// Whether `system_error`, met by MakeLink, means the file system does not
// allow hard links there (FAT, exFAT, some network mounts).
bool RefusesLinks(int system_error);

// Flushes the folder's entries (renames, deletions) to disk, under the
// policy above.
bool SyncFolder(const std::string& folder, FileError* error);

// Bytes available to this process on the file system holding `folder`.
bool FreeSpace(const std::string& folder, uint64_t* bytes, FileError* error);

// The folder for scratch files (the compaction's spills among them): $TMPDIR
// when set and not empty, else /tmp; on Windows the user's temporary folder
// (GetTempPathW: %TMP%, %TEMP%...).
std::string ScratchFolder();

// Creates a file in ScratchFolder(), open for reading and writing, that is
// gone once closed however the process ends: a file with no name (O_TMPFILE)
// where the file system allows it, else one made under a fresh name and
// unlinked at once (on Windows, deleted by the system when closed). The
// caller closes *fd. A failure names the folder.
bool CreateScratchFile(int* fd, FileError* error);

// Bytes of memory the system can give now without swapping (MemAvailable;
// on Windows the available physical memory); 0 when unknown.
uint64_t AvailableMemory();

// `path` (UTF-8) as the standard library's streams and std::filesystem take
// it (on Windows, a wide path).
std::filesystem::path NativePath(const std::string& path);

// A file's identity (device and inode; on Windows the volume's serial number
// and the file's index), size, last write and last change of its inode (on
// Windows its change time), to notice a change made by someone else.
struct Fingerprint {
  int64_t size = -1;  // -1: the file could not be seen
  timespec modified{};
  timespec changed{};  // moves on any write, chmod or utime, and on this file's links and renames
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Fingerprint& other) const {
    return NotWrittenSince(other) && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
  // The same file, of the same size and last write time as `then`: nothing
  // was written into it since. The inode's change time is left aside, since
  // giving the file a name or taking one away moves it.
  bool NotWrittenSince(const Fingerprint& then) const {
    return size >= 0 && size == then.size && modified.tv_sec == then.modified.tv_sec &&
           modified.tv_nsec == then.modified.tv_nsec && SameFileAs(then);
  }
  bool SameFileAs(const Fingerprint& other) const {
    return size >= 0 && other.size >= 0 && device == other.device && inode == other.inode;
  }
};
Fingerprint FingerprintOf(const std::string& path);

// Gives `copy` the permission bits of `original` and, where this process may
// set them, its owner and group; then flushes the copy's inode.
bool CopyOwnershipAndMode(const std::string& original, const std::string& copy, FileError* error);

// Whether this process may rename `path` within its folder or delete it:
// write and search permission on the folder, the sticky folder's ownership
// rule, and no immutable or append-only flag on the entry or the folder.
bool MayRenameOrDelete(const std::string& path, FileError* error);

}  // namespace vornel::files
