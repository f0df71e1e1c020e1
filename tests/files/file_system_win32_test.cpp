// The Windows file-system layer's own cases, run under Wine: sharing modes,
// Win32 errors told as on Linux, the journal's lock, stale temporaries and
// Windows paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "files/file_system.h"
#include "files/locked_file.h"
#include "utf8_files.h"

namespace vornel::files {
namespace {

namespace fs = std::filesystem;

// A handle as another program would hold it.
struct Held {
  // OPEN_EXISTING means the file is never created here; on failure the handle stays
  // INVALID_HANDLE_VALUE and the tests read GetLastError right after construction.
  Held(const std::string& path, DWORD access, DWORD share)
      : handle(CreateFileW(NativePath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  // Only a handle that actually opened is closed, so a failed open needs no cleanup.
  ~Held() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HANDLE handle;
};

// Opening a file for reading keeps writers out, yet the file can still be renamed while that
// descriptor and another program's reader are both open.
TEST(WindowsFiles, ReadingDeniesWritersButNotRenaming) {
  testing::TempDir dir;
  const std::string database = Utf8(dir.path() / "vendas.mdb");
  Write(database, "páginas");
  int fd = -1;
  FileError error;
  ASSERT_TRUE(OpenForReading(database, &fd, &error)) << error.message;
  // Another program cannot open it for writing, as Access would...
  const Held writer(database, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // This writer itself shares reading and writing, so its ERROR_SHARING_VIOLATION can only come
  // from the descriptor OpenForReading holds refusing to share writing.
  EXPECT_EQ(writer.handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // ...another reader can, and the run can still give it its backup name.
  const Held reader(database, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  // The reader shares deletion; without FILE_SHARE_DELETE its own handle would block the rename
  // below.
  EXPECT_NE(reader.handle, INVALID_HANDLE_VALUE);
  const std::string backup = Utf8(dir.path() / "vendas.old");
  // The rename succeeds while both fd and the reader's handle are open, which shows the
  // OpenForReading handle shares deletion too.
  EXPECT_TRUE(RenameNoReplace(database, backup, &error)) << error.message;
  // fd stays open until here, so every check above runs against the held descriptor.
  CloseFile(fd);
}

TEST(WindowsFiles, AFileAnotherProgramWritesIsInUse) {
  testing::TempDir dir;
  const std::string database = Utf8(dir.path() / "vendas.mdb");
  Write(database, "páginas");
  const Held access(database, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(access.handle, INVALID_HANDLE_VALUE);
  int fd = -1;
  FileError error;
  EXPECT_FALSE(OpenForReading(database, &fd, &error));
  // The Win32 sharing violation comes back as errno EBUSY, grouped under kPathAccess, with the "em
  // uso" reason in the message.
  EXPECT_EQ(error.system_error, EBUSY);
  EXPECT_EQ(error.number, ErrorNumber::kPathAccess);
  EXPECT_EQ(error.message,
            "Não foi possível abrir o arquivo '" + database + "': o arquivo está em uso.");
}

// Win32 errors get the error numbers and Portuguese reasons of the errno
// they stand for; one with no errno names its Win32 number.
TEST(WindowsFiles, Win32ErrorsAreToldAsOnLinux) {
  testing::TempDir dir;
  FileError error;
  int64_t length = 0;
  const std::string missing = Utf8(dir.path() / "falta.mdb");
  EXPECT_FALSE(FileLength(missing, &length, &error));
  EXPECT_EQ(error.number, ErrorNumber::kFileNotFound);
  EXPECT_EQ(error.message,
            "Não foi possível medir '" + missing + "': arquivo ou pasta não encontrado.");
  const std::string there = Utf8(dir.path() / "existe.mdb");
  Write(there, "x");
  // Now both files exist, so the rename must fail rather than replace, and error.path names the
  // destination, not the source.
  Write(missing, "y");
  EXPECT_FALSE(RenameNoReplace(missing, there, &error));
  EXPECT_EQ(error.number, ErrorNumber::kFileAlreadyExists);
  EXPECT_EQ(error.path, there);
  // A negative argument is a Win32 code with no errno, told by its number: -1450 gives 1450.
  EXPECT_EQ(SystemReason(-1450), "erro do Windows número 1450");
}

TEST(WindowsFiles, ALockedFileIsHeldYetReadable) {
  testing::TempDir dir;
  const std::string journal = Utf8(dir.path() / ".vornel-journal");
  std::unique_ptr<LockedFile> live;
  FileError error;
  ASSERT_TRUE(LockedFile::Create(journal, "o diário", &live, &error)) << error.message;
  ASSERT_TRUE(live->Append("registro\n", &error)) << error.message;
  std::unique_ptr<LockedFile> other;
  bool held = false;
  // The lock held by live makes OpenExisting fail and sets held to true.
  EXPECT_FALSE(LockedFile::OpenExisting(journal, "o diário", &other, &held, &error));
  EXPECT_TRUE(held);
  // The content appended under the lock is still readable from outside.
  EXPECT_EQ(Read(journal), "registro\n");
  // Its holder can remove it while holding it.
  EXPECT_TRUE(DeleteFile(journal, &error)) << error.message;
  live.reset();
  // Existence is checked only after the holder is reset and its handle closed.
  EXPECT_FALSE(PathExists(journal));
}

TEST(WindowsFiles, OnlyAbandonedTemporariesAreRemoved) {
  testing::TempDir dir;
  const std::string folder = Utf8(dir.path());
  std::unique_ptr<NewFile> live;
  FileError error;
  ASSERT_TRUE(NewFile::Create(JoinPath(folder, "vendas.tmp"), &live, &error)) << error.message;
  ASSERT_FALSE(live->temporary_path().empty());
  const std::string abandoned = JoinPath(folder, ".compras.tmp.vornel-0123abcd");
  Write(abandoned, "cópia pela metade");
  std::vector<std::string> removed;
  // Only the abandoned temporary is deleted, and it is reported by bare name; the live object's
  // open temporary is kept.
  RemoveStaleTemporaries(folder, &removed);
  EXPECT_EQ(removed, std::vector<std::string>{".compras.tmp.vornel-0123abcd"});
  EXPECT_TRUE(PathExists(live->temporary_path()));
  // Never published, the live one goes with its object.
  const std::string temporary = live->temporary_path();
  live.reset();
  // Dropping a NewFile that was never published removes its temporary and leaves the target
  // uncreated.
  EXPECT_FALSE(PathExists(temporary));
  EXPECT_FALSE(PathExists(JoinPath(folder, "vendas.tmp")));
}

TEST(WindowsFiles, WindowsPaths) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // Root folders keep their trailing separator ("C:\\", the share root), a drive-relative path
  // keeps only "C:", and forward slashes are accepted.
  const Case cases[] = {
      {"C:\\dados\\vendas.mdb", "C:\\dados", "vendas.mdb"},
      {"C:\\vendas.mdb", "C:\\", "vendas.mdb"},
      {"C:vendas.mdb", "C:", "vendas.mdb"},
      {"\\\\servidor\\access\\vendas.mdb", "\\\\servidor\\access\\", "vendas.mdb"},
      {"C:/dados/vendas.mdb", "C:/dados", "vendas.mdb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
  }
  // A backslash is added only when the folder does not already end with one.
  EXPECT_EQ(JoinPath("C:\\dados\\", "x.mdb"), "C:\\dados\\x.mdb");
  EXPECT_EQ(JoinPath("C:\\dados", "x.mdb"), "C:\\dados\\x.mdb");
  // Backslashes and colons both disqualify a plain name, covering drive prefixes and stream
  // suffixes.
  for (const char* name : {"a\\b", "c:x", "x:stream"}) EXPECT_FALSE(IsPlainName(name)) << name;
  testing::TempDir dir;
  Write(Utf8(dir.path() / u8"MAIÚSCULAS.MDB"), "x");
  std::vector<std::string> names;
  FileError error;
  // The extension is matched with letter case aside, and names come back without their folder.
  ASSERT_TRUE(FindFiles(Utf8(dir.path()), "mdb", &names, &error)) << error.message;
  EXPECT_EQ(names, std::vector<std::string>{"MAIÚSCULAS.MDB"});
}

}  // namespace
}  // namespace vornel::files
