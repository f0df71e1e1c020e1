/*
 * Tests the POSIX file layer that a compaction run stands on: listing a folder by extension,
 * opening only regular files, creating a copy that gets its name only when published, giving the
 * database a second name and exchanging names with the copy, the journal and folder locks,
 * clearing stale temporaries, scratch files and the Portuguese wording of system errors. A failing
 * call answers false and, when given a FileError, fills in the path, the errno, a message quoting
 * the path and the number the user sees. Each test builds its own TempDir, so no state passes
 * between tests. The folder lock test forks a child that holds the lock and uses a pipe so the
 * parent tries only after the child has answered.
 */
#include "files/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "file_bytes.h"
#include "files/folder_lock.h"
#include "files/locked_file.h"

namespace vornel::files {
namespace {

namespace fs = std::filesystem;
using vornel::testing::ReadFile;
using vornel::testing::TempDir;
using vornel::testing::WriteFile;

// A folder holding every kind of name the search must tell apart.
class FindFilesTest : public ::testing::Test {
 protected:
  // One folder holds names that differ only in letter case, a longer or doubled extension, no dot,
  // a leading dot or bracket characters, plus a folder, a symlink and a FIFO all ending in .mdb,
  // so each case below can show which kinds of entry are left out.
  void SetUp() override {
    for (const char* name : {"sales.mdb", "SALES2.MDB", "Mixed.MdB", "notes.txt", "archive.mdbx",
                             "noext", ".hidden.mdb", "a[1].mdb", "weird.[x]", "two.dots.mdb"}) {
      WriteFile(dir_.path() / name, name);
    }
    fs::create_directory(dir_.path() / "folder.mdb");
    fs::create_directory(dir_.path() / "folder");
    fs::create_symlink(dir_.path() / "sales.mdb", dir_.path() / "link.mdb");
    // The FIFO ends in .mdb yet must never appear in a listing; if mkfifo fails, the assertion in
    // SetUp stops the test before any case runs.
    ASSERT_EQ(mkfifo((dir_.path() / "pipe.mdb").c_str(), 0600), 0);
  }

  // The names are sorted so the comparison does not depend on the order in which FindFiles lists
  // them; a failed search is recorded as a failure, and the names gathered so far are still
  // returned.
  std::vector<std::string> Find(const std::string& extension) {
    std::vector<std::string> names;
    FileError error;
    EXPECT_TRUE(FindFiles(dir_.path().string(), extension, &names, &error)) << error.message;
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

TEST_F(FindFilesTest, ListsOrdinaryFilesWhoseExtensionMatches) {
  struct Case {
    std::string extension;
    std::vector<std::string> names;  // sorted
  };
  // The extension acts as a pattern for the text after a dot at the end of the name, with ? for
  // one character and * for any run; that is why "dots.mdb" matches two.dots.mdb and "mdb*" adds
  // archive.mdbx.
  const Case cases[] = {
      // Letter case is ignored; folders, links, pipes and hidden files never match.
      {"MDB", {"Mixed.MdB", "SALES2.MDB", "a[1].mdb", "sales.mdb", "two.dots.mdb"}},
      {"mdb", {"Mixed.MdB", "SALES2.MDB", "a[1].mdb", "sales.mdb", "two.dots.mdb"}},
      {"txt", {"notes.txt"}},
      // An empty extension lists names without any dot.
      {"", {"noext"}},
      {"md?", {"Mixed.MdB", "SALES2.MDB", "a[1].mdb", "sales.mdb", "two.dots.mdb"}},
      {"mdb*",
       {"Mixed.MdB", "SALES2.MDB", "a[1].mdb", "archive.mdbx", "sales.mdb", "two.dots.mdb"}},
      {"*",
       {"Mixed.MdB", "SALES2.MDB", "a[1].mdb", "archive.mdbx", "notes.txt", "sales.mdb",
        "two.dots.mdb", "weird.[x]"}},
      // Brackets are not a character class: they match themselves.
      {"[x]", {"weird.[x]"}},
      {"[m]db", {}},
      {"dots.mdb", {"two.dots.mdb"}},
      {"accdb", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.extension), c.names) << "extension '" << c.extension << "'";
  }
}

// A missing folder and a missing file both give user number 53, and the message contains both the
// path and the Portuguese reason.
TEST(FileSystemErrors, CarryThePathTheReasonAndTheUsersNumber) {
  TempDir dir;
  const std::string missing = (dir.path() / "gone.mdb").string();
  FileError error;

  std::vector<std::string> names;
  EXPECT_FALSE(FindFiles((dir.path() / "no-folder").string(), "MDB", &names, &error));
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_EQ(error.path, (dir.path() / "no-folder").string());
  EXPECT_NE(error.message.find(error.path), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("arquivo ou pasta não encontrado"), std::string::npos)
      << error.message;
  EXPECT_EQ(error.Number(), 53);

  int64_t length = 0;
  EXPECT_FALSE(FileLength(missing, &length, &error));
  EXPECT_EQ(error.path, missing);
  EXPECT_EQ(error.Number(), 53);
  // A folder given where a file is expected fails with EISDIR rather than reporting a length.
  EXPECT_FALSE(FileLength(dir.path().string(), &length, &error));
  EXPECT_EQ(error.system_error, EISDIR);

  EXPECT_FALSE(DeleteFile(missing, &error));
  EXPECT_EQ(error.path, missing);
  EXPECT_NE(error.message.find(missing), std::string::npos);

  // SyncFolder on a path that does not exist fails too, and its error names that path.
  EXPECT_FALSE(SyncFolder(missing, &error));
  EXPECT_EQ(error.path, missing);
}

TEST(FileSystemErrors, PermissionDeniedIsNumber70) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  WriteFile(locked / "a.mdb", "a");
  // With write permission taken from the folder, its entries can be neither deleted nor renamed,
  // though the file itself keeps its own permissions.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  FileError error;
  EXPECT_FALSE(DeleteFile((locked / "a.mdb").string(), &error));
  EXPECT_EQ(error.Number(), 70);
  EXPECT_FALSE(RenameNoReplace((locked / "a.mdb").string(), (locked / "b.mdb").string(), &error));
  EXPECT_EQ(error.Number(), 70);
  // Restored so the TempDir can remove the folder and its file afterwards.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
  TempDir dir;
  const fs::path from = dir.path() / "a.tmp";
  const fs::path to = dir.path() / "a.mdb";
  WriteFile(from, "compacted");
  WriteFile(to, "original");
  FileError error;
  // A rename onto an existing name fails with EEXIST and reports the destination, not the source,
  // as the path; both files keep their contents.
  EXPECT_FALSE(RenameNoReplace(from.string(), to.string(), &error));
  EXPECT_EQ(error.system_error, EEXIST);
  EXPECT_EQ(error.path, to.string());
  EXPECT_EQ(error.Number(), 58);
  EXPECT_EQ(ReadFile(from), "compacted");
  EXPECT_EQ(ReadFile(to), "original");

  // Neither does it replace a folder or a dangling link of that name.
  fs::create_directory(dir.path() / "b.mdb");
  EXPECT_FALSE(RenameNoReplace(from.string(), (dir.path() / "b.mdb").string(), &error));
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "c.mdb");
  EXPECT_FALSE(RenameNoReplace(from.string(), (dir.path() / "c.mdb").string(), &error));
  EXPECT_EQ(ReadFile(from), "compacted");
}

TEST(RenameNoReplace, MovesTheFileOrReportsAMissingSource) {
  TempDir dir;
  const fs::path from = dir.path() / "a.tmp";
  const fs::path to = dir.path() / "a.mdb";
  WriteFile(from, "compacted");
  FileError error;
  ASSERT_TRUE(RenameNoReplace(from.string(), to.string(), &error)) << error.message;
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(ReadFile(to), "compacted");

  // The source has already been moved away, so the error names the source, and the destination
  // name is not created.
  EXPECT_FALSE(RenameNoReplace(from.string(), (dir.path() / "b.mdb").string(), &error));
  EXPECT_EQ(error.path, from.string());
  EXPECT_EQ(error.Number(), 53);
  EXPECT_FALSE(fs::exists(dir.path() / "b.mdb"));
}

TEST(FileLength, MeasuresFilesPastFourGigabytes) {
  TempDir dir;
  const fs::path sparse = dir.path() / "big.mdb";
  WriteFile(sparse, "");
  // 5 GiB plus 7 bytes is past what 32 bits can count; resize_file extends the file without
  // writing its bytes.
  const int64_t size = (int64_t{5} << 30) + 7;
  fs::resize_file(sparse, size);
  int64_t length = 0;
  FileError error;
  ASSERT_TRUE(FileLength(sparse.string(), &length, &error)) << error.message;
  EXPECT_EQ(length, size);
}

// OrdinaryFileExists is false for a hidden name, a folder, a symlink even when it points at a
// regular file, and a missing name; PathExists, by contrast, counts the link.
TEST(OrdinaryFileExists, OnlyForRegularVisibleFiles) {
  TempDir dir;
  WriteFile(dir.path() / "a.old", "x");
  WriteFile(dir.path() / ".b.old", "x");
  fs::create_directory(dir.path() / "c.old");
  fs::create_symlink(dir.path() / "a.old", dir.path() / "d.old");
  EXPECT_TRUE(OrdinaryFileExists((dir.path() / "a.old").string()));
  for (const char* name : {".b.old", "c.old", "d.old", "e.old"}) {
    EXPECT_FALSE(OrdinaryFileExists((dir.path() / name).string())) << name;
  }
  EXPECT_TRUE(PathExists((dir.path() / "d.old").string()));
  EXPECT_FALSE(PathExists((dir.path() / "e.old").string()));
}

// JoinPath adds a slash only when the folder does not already end in one, so "/" gives "/x.mdb";
// FolderOf of a bare name is "." and of an entry at the root is "/".
TEST(Paths, JoinWithExactlyOneSeparatorAndSplitTheFolder) {
  EXPECT_EQ(JoinPath("/", "x.mdb"), "/x.mdb");
  EXPECT_EQ(JoinPath("/data", "x.mdb"), "/data/x.mdb");
  EXPECT_EQ(JoinPath("/data/", "x.mdb"), "/data/x.mdb");
  EXPECT_EQ(FolderOf("/data/x.mdb"), "/data");
  EXPECT_EQ(FolderOf("/x.mdb"), "/");
  EXPECT_EQ(FolderOf("x.mdb"), ".");
}

// The check needs only that a real folder reports more than zero free bytes; a missing folder
// fails and is named.
TEST(FreeSpace, ReportsTheFolder) {
  TempDir dir;
  uint64_t bytes = 0;
  FileError error;
  EXPECT_TRUE(FreeSpace(dir.path().string(), &bytes, &error)) << error.message;
  EXPECT_GT(bytes, 0u);
  EXPECT_FALSE(FreeSpace((dir.path() / "none").string(), &bytes, &error));
  EXPECT_EQ(error.path, (dir.path() / "none").string());
}

TEST(OpenForReading, AcceptsOnlyARegularFileAndNeverWaits) {
  TempDir dir;
  const fs::path database = dir.path() / "a.mdb";
  WriteFile(database, "bytes");
  const fs::path fifo = dir.path() / "fila.mdb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fd = -1;
  FileError error;
  ASSERT_TRUE(OpenForReading(database.string(), &fd, &error)) << error.message;
  close(fd);

  struct Case {
    std::string path;
    int number;
    const char* told;
  };
  // The FIFO, the folder and the device share kPathAccess and differ only in the words; only the
  // missing file gets kFileNotFound.
  const Case cases[] = {
      // A FIFO without a writer: a plain open() would block here for ever.
      {fifo.string(), Number(ErrorNumber::kPathAccess), "é um pipe (FIFO), não um arquivo comum"},
      {dir.path().string(), Number(ErrorNumber::kPathAccess), "é uma pasta, não um arquivo comum"},
      {"/dev/null", Number(ErrorNumber::kPathAccess), "é um dispositivo, não um arquivo comum"},
      {(dir.path() / "gone.mdb").string(), Number(ErrorNumber::kFileNotFound),
       "arquivo ou pasta não encontrado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Reset before each call, so the check that follows shows that the failing call itself left fd
    // at -1.
    fd = -1;
    EXPECT_FALSE(OpenForReading(c.path, &fd, &error));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error.Number(), c.number);
    EXPECT_EQ(error.path, c.path);
    EXPECT_NE(error.message.find("'" + c.path + "'"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(c.told), std::string::npos) << error.message;
  }
}

// The copy has no name until it is complete: then it takes the destination's
// name, never replacing a file that took it meanwhile; destroyed before,
// it leaves nothing.
TEST(NewFile, IsNamedOnlyWhenPublishedAndNeverReplaces) {
  TempDir dir;
  const std::string destination = (dir.path() / "copy.mdb").string();
  FileError error;
  {
    std::unique_ptr<NewFile> abandoned;
    // The file is written to and then destroyed at the end of the block without Publish, so the
    // folder must end up empty.
    ASSERT_TRUE(NewFile::Create(destination, &abandoned, &error)) << error.message;
    ASSERT_EQ(5, write(abandoned->fd(), "pages", 5));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(NewFile::Create(destination, &file, &error)) << error.message;
  ASSERT_EQ(5, write(file->fd(), "pages", 5));
  // Written but not yet published, the copy still has no name in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ASSERT_TRUE(file->Publish(&error)) << error.message;
  EXPECT_EQ("pages", ReadFile(destination));

  std::unique_ptr<NewFile> second;
  // A second copy for the same destination can be created, but publishing it fails because the
  // first now holds the name; destroying it leaves exactly one entry, with the first copy's
  // contents.
  ASSERT_TRUE(NewFile::Create(destination, &second, &error)) << error.message;
  EXPECT_FALSE(second->Publish(&error));
  EXPECT_EQ(Number(ErrorNumber::kFileAlreadyExists), error.Number());
  second.reset();
  EXPECT_EQ("pages", ReadFile(destination));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));

  // Create itself fails when the destination's folder is missing, and the message names that
  // folder.
  EXPECT_FALSE(NewFile::Create((dir.path() / "no-folder" / "copy.mdb").string(), &file, &error));
  EXPECT_EQ(error.Number(), Number(ErrorNumber::kFileNotFound));
  EXPECT_NE(error.message.find("no-folder"), std::string::npos) << error.message;
}

// A hidden temporary whose lock no process holds was left by a killed
// writer and goes; one still locked, and every other file, stay.
TEST(RemoveStaleTemporaries, RemovesOnlyUnlockedTemporaries) {
  TempDir dir;
  // Only the first name is removed; each other name differs from it in one way: held under a lock,
  // upper-case letters in the suffix, no leading dot, a suffix one character shorter, or no suffix
  // at all.
  const std::vector<std::string> names = {".a.mdb.vornel-0123abcd", ".b.mdb.vornel-89abcdef",
                                          ".c.vornel-0123ABCD",     "d.mdb.vornel-0123abcd",
                                          ".e.mdb.vornel-0123abc",  ".vornel-journal"};
  for (const std::string& name : names) WriteFile(dir.path() / name, "x");
  // This process takes the flock on the second name itself and closes it only after the sweep, so
  // the sweep sees that file as held and keeps it.
  const int held = open((dir.path() / names[1]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  std::vector<std::string> removed;
  RemoveStaleTemporaries(dir.path().string(), &removed);
  close(held);
  // removed lists exactly the names that were deleted, without their folder.
  EXPECT_EQ(std::vector<std::string>{names[0]}, removed);
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_TRUE(fs::exists(dir.path() / names[i])) << names[i];
  EXPECT_FALSE(fs::exists(dir.path() / names[0]));
}

// The journal's file: created only where nothing stands, appended and read
// back whole, and held by one open at a time until its holder lets go.
TEST(LockedFile, OneHolderAtATime) {
  TempDir dir;
  const std::string path = (dir.path() / "journal").string();
  FileError error;
  std::unique_ptr<LockedFile> holder;
  // Create makes and holds the file; the second argument is the wording its messages use, as the
  // refusal message below shows.
  ASSERT_TRUE(LockedFile::Create(path, "o diário", &holder, &error)) << error.message;
  ASSERT_TRUE(holder->Append("first\n", &error)) << error.message;
  ASSERT_TRUE(holder->Append("second\n", &error)) << error.message;
  EXPECT_EQ("first\nsecond\n", ReadFile(path));

  std::unique_ptr<LockedFile> other;
  // Create refuses a path where a file already stands, with kFileAlreadyExists and a message built
  // from that wording and the path.
  EXPECT_FALSE(LockedFile::Create(path, "o diário", &other, &error));
  EXPECT_EQ(Number(ErrorNumber::kFileAlreadyExists), error.Number());
  EXPECT_NE(std::string::npos, error.message.find("Não foi possível criar o diário '" + path + "'"))
      << error.message;
  bool held_elsewhere = false;
  // While the first holder lives, OpenExisting fails and sets held_elsewhere, which lets a caller
  // tell a busy journal from a missing one.
  EXPECT_FALSE(LockedFile::OpenExisting(path, "o diário", &other, &held_elsewhere, &error));
  EXPECT_TRUE(held_elsewhere);

  // Dropping the holder releases the lock, and the same path then opens.
  holder.reset();
  ASSERT_TRUE(LockedFile::OpenExisting(path, "o diário", &other, &held_elsewhere, &error))
      << error.message;
  std::string text;
  // ReadAll takes a byte limit: 64 covers the 13 bytes written, while 5 does not, so that call
  // fails with kPathAccess.
  ASSERT_TRUE(other->ReadAll(64, &text, &error)) << error.message;
  EXPECT_EQ("first\nsecond\n", text);
  EXPECT_FALSE(other->ReadAll(5, &text, &error));
  EXPECT_EQ(Number(ErrorNumber::kPathAccess), error.Number());
  EXPECT_FALSE(other->Append("more", &error)) << "opened for reading only";

  const std::string missing = (dir.path() / "missing").string(),
                    link = (dir.path() / "link").string();
  // For a missing file, held_elsewhere stays false and the number is kFileNotFound.
  EXPECT_FALSE(LockedFile::OpenExisting(missing, "o diário", &other, &held_elsewhere, &error));
  EXPECT_FALSE(held_elsewhere);
  EXPECT_EQ(Number(ErrorNumber::kFileNotFound), error.Number());
  fs::create_symlink(path, link);
  // Both opening and creating through a symlink fail, even though the link points at the real
  // journal.
  EXPECT_FALSE(LockedFile::OpenExisting(link, "o diário", &other, &held_elsewhere, &error));
  EXPECT_FALSE(LockedFile::Create(link, "o diário", &other, &error));
}

// The swap without a gap: a second name for the database, then the copy
// exchanged with it, which leaves the original's second name at the copy's
// name for the run to remove (or, where names cannot be exchanged, one
// rename of the copy over it).
TEST(MakeLinkAndExchangeNames, KeepTheOriginalUnderTheBackupName) {
  TempDir dir;
  const fs::path database = dir.path() / "a.mdb", backup = dir.path() / "a.old",
                 copy = dir.path() / "a.tmp";
  WriteFile(database, "original");
  WriteFile(copy, "compacted");
  FileError error;
  // The identical fingerprints show that both names lead to one file; a second MakeLink onto the
  // taken backup name fails with kFileAlreadyExists and names the backup.
  ASSERT_TRUE(MakeLink(database, backup, &error)) << error.message;
  EXPECT_TRUE(FingerprintOf(database) == FingerprintOf(backup));
  EXPECT_FALSE(MakeLink(database, backup, &error));
  EXPECT_EQ(Number(ErrorNumber::kFileAlreadyExists), error.Number());
  EXPECT_EQ(backup.string(), error.path);
  // After the exchange, the database name holds the compacted bytes and the copy's name holds the
  // original.
  ASSERT_TRUE(ExchangeNames(copy, database, &error)) << error.message;
  EXPECT_EQ("compacted", ReadFile(database));
  EXPECT_EQ("original", ReadFile(copy));
  bool removed = true;
  // A name is removed only when it is the same file as the backup: the database is now the
  // compacted file and stays, while the copy's name is the original, so it goes and the original
  // survives as a.old.
  ASSERT_TRUE(RemoveSecondName(database, backup, &removed, &error));
  EXPECT_FALSE(removed);
  ASSERT_TRUE(RemoveSecondName(copy, backup, &removed, &error));
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ("original", ReadFile(backup));
  // With the copy's name gone there is nothing to exchange. CannotExchange says which errno values
  // mean the file system lacks the exchange, here EINVAL but not EIO.
  EXPECT_FALSE(ExchangeNames(copy, database, &error));
  EXPECT_EQ(Number(ErrorNumber::kFileNotFound), error.Number());
  EXPECT_TRUE(CannotExchange(EINVAL));
  EXPECT_FALSE(CannotExchange(EIO));

  WriteFile(copy, "compacted again");
  // The single replacing rename moves the copy over the database and leaves no copy behind.
  // RefusesLinks counts EPERM, but not EEXIST, as a file system that refuses links.
  ASSERT_TRUE(RenameReplacing(copy, database, &error)) << error.message;
  EXPECT_EQ("compacted again", ReadFile(database));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(RefusesLinks(EPERM));
  EXPECT_FALSE(RefusesLinks(EEXIST));
}

// A write shows in the size or the last write time even when the size stays;
// giving the file a second name moves only its change time, which a change
// of mode moves too.
TEST(Fingerprint, TellsWritesFromNewNames) {
  TempDir dir;
  const fs::path database = dir.path() / "a.mdb";
  WriteFile(database, "original");
  const Fingerprint before = FingerprintOf(database);
  // Some file systems keep times in coarse steps: one passes between changes.
  const auto step = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  step();
  FileError error;
  // A second name moves only the change time: NotWrittenSince still holds, but the fingerprints
  // differ.
  ASSERT_TRUE(MakeLink(database, dir.path() / "a.old", &error));
  const Fingerprint linked = FingerprintOf(database);
  EXPECT_TRUE(linked.NotWrittenSince(before));
  EXPECT_FALSE(linked == before);
  step();
  // Adding group write is a change of mode, which again moves only the change time.
  fs::permissions(database, fs::perms::group_write, fs::perm_options::add);
  EXPECT_TRUE(FingerprintOf(database).NotWrittenSince(before));
  EXPECT_FALSE(FingerprintOf(database) == linked);
  step();
  // Four bytes are overwritten in place and the size stays 8, so only the last write time can
  // reveal the write.
  std::fstream(database, std::ios::in | std::ios::out | std::ios::binary).write("ORIG", 4);
  EXPECT_FALSE(FingerprintOf(database).NotWrittenSince(before));
  // The fingerprint of a missing file never counts as unwritten, not even against itself.
  EXPECT_FALSE(
      FingerprintOf(dir.path() / "gone").NotWrittenSince(FingerprintOf(dir.path() / "gone")));
}

// One run per folder: a second process is refused with the holder's process
// named; a holder that dies lets go, and one that ends removes the file.
TEST(FolderLock, OneHolderAtATimeNamedToTheOthers) {
  TempDir dir;
  const fs::path lock_file = dir.path() / kFolderLockName;
  // Through the pipe the child answers 'y' once it holds the lock, or 'n' and exits with status 1,
  // so the parent never tries before the child has answered.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<FolderLock> lock;
    bool held_elsewhere = false;
    const bool taken = FolderLock::Take(dir.path(), &lock, &held_elsewhere, nullptr);
    const char answer = taken ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1 || !taken) _exit(1);
    // pause keeps the child, and so its lock, alive until it is killed.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(1, read(ready[0], &answer, 1));
  close(ready[0]);
  ASSERT_EQ('y', answer);

  std::unique_ptr<FolderLock> lock;
  bool held_elsewhere = false;
  FileError error;
  // The refusal sets held_elsewhere, uses kPathAccess with the folder as the path, and names the
  // holder's process id and host in the message.
  EXPECT_FALSE(FolderLock::Take(dir.path(), &lock, &held_elsewhere, &error));
  EXPECT_TRUE(held_elsewhere);
  EXPECT_EQ(Number(ErrorNumber::kPathAccess), error.Number());
  EXPECT_EQ(dir.path().string(), error.path);
  // The buffer is zeroed and one byte short, so the host name stays terminated even if gethostname
  // truncates it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(std::string::npos, error.message.find("(processo " + std::to_string(holder) +
                                                  " na máquina '" + host + "', iniciada em "))
      << error.message;

  // SIGKILL gives the child no chance to clean up, and waitpid makes sure it has exited, so its
  // lock is released before the next Take.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(fs::exists(lock_file));  // left by the killed holder, and locked by no one
  ASSERT_TRUE(FolderLock::Take(dir.path(), &lock, &held_elsewhere, &error)) << error.message;
  // The lock file holds this process's id followed by a tab.
  EXPECT_NE(std::string::npos, ReadFile(lock_file).find(std::to_string(getpid()) + "\t"));
  // A holder that is released normally removes the lock file.
  lock.reset();
  EXPECT_FALSE(fs::exists(lock_file));

  // A folder standing at the lock's name blocks Take without counting as held elsewhere.
  fs::create_directory(lock_file);
  EXPECT_FALSE(FolderLock::Take(dir.path(), &lock, &held_elsewhere, &error));
  EXPECT_FALSE(held_elsewhere);
  EXPECT_FALSE(FolderLock::Take((dir.path() / "missing").string(), &lock, &held_elsewhere, &error));
  EXPECT_EQ(Number(ErrorNumber::kFileNotFound), error.Number());
}

// A caller that needs no reason passes no error: every operation that fails
// then still answers false, and never writes through the null pointer.
TEST(FileSystemErrors, ANullErrorIsAllowedOnEveryFailingPath) {
  TempDir dir;
  const std::string missing = (dir.path() / "gone.mdb").string();
  const std::string present = (dir.path() / "here.mdb").string();
  WriteFile(present, "x");
  std::vector<std::string> names;
  int fd = -1;
  std::unique_ptr<NewFile> new_file;
  int64_t length = 0;
  uint64_t bytes = 0;
  // Every call is given a path that is missing, or that lies under a missing folder, so each must
  // fail; CopyOwnershipAndMode is tried with the original missing and with the copy missing.
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"FindFiles", [&] { return FindFiles(missing, "mdb", &names, nullptr); }},
      {"OpenForReading", [&] { return OpenForReading(missing, &fd, nullptr); }},
      {"NewFile::Create",
       [&] { return NewFile::Create(missing + "/copy.mdb", &new_file, nullptr); }},
      {"FileLength", [&] { return FileLength(missing, &length, nullptr); }},
      {"DeleteFile", [&] { return DeleteFile(missing, nullptr); }},
      {"RenameNoReplace", [&] { return RenameNoReplace(missing, present + "2", nullptr); }},
      {"RenameReplacing", [&] { return RenameReplacing(missing, present, nullptr); }},
      {"MakeLink", [&] { return MakeLink(missing, present + "2", nullptr); }},
      {"SyncFolder", [&] { return SyncFolder(missing, nullptr); }},
      {"FreeSpace", [&] { return FreeSpace(missing, &bytes, nullptr); }},
      {"CopyOwnershipAndMode, no original",
       [&] { return CopyOwnershipAndMode(missing, present, nullptr); }},
      {"CopyOwnershipAndMode, no copy",
       [&] { return CopyOwnershipAndMode(present, missing, nullptr); }},
      {"MayRenameOrDelete", [&] { return MayRenameOrDelete(missing, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_FALSE(call()) << name;
}

// procfs cannot flush a folder (fsync answers EINVAL), like some network and
// FUSE mounts: under the one policy that is no failure, for every caller.
TEST(SyncFolder, AFileSystemThatCannotSyncFoldersIsNoFailure) {
  FileError error;
  // On /proc, fsync of the folder answers EINVAL, and SyncFolder still reports success.
  EXPECT_TRUE(SyncFolder("/proc", &error)) << error.message;
  TempDir dir;
  EXPECT_TRUE(SyncFolder(dir.path().string(), &error)) << error.message;
}

// The output and exit status of `command` run by the shell.
std::pair<std::string, int> RunShell(const std::string& command) {
  // stderr is merged into the output; a popen that fails, or a process that does not exit
  // normally, gives -1 as the status.
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The compaction's spill files lie in the scratch folder ($TMPDIR, else
// /tmp) and never under a name there: unnamed where the file system allows
// it, else named and unlinked at once (a file system without unnamed files
// is played by strace refusing O_TMPFILE on the folder).
TEST(ScratchFile, LiesInTheScratchFolderWithoutAName) {
  {
    // When the scratch setting is empty, the folder used falls back to /tmp for the rest of this
    // block.
    testing::ScratchFolderSetTo empty("");
    EXPECT_EQ(ScratchFolder(), "/tmp");
  }
  struct Case {
    const char* what;
    std::string runner;
  };
  // In the second case strace makes each openat on the folder fail with EOPNOTSUPP, so the driver
  // must fall back to a named file that it unlinks.
  const Case cases[] = {
      {"unnamed file", ""},
      {"named, then unlinked",
       "strace -f -qq -o /dev/null -e trace=openat -e inject=openat:error=EOPNOTSUPP -P "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without strace the second case is skipped on a developer machine, but it counts as a failure
    // in CI.
    if (!c.runner.empty() && RunShell("strace -V").second != 0) {
      EXPECT_FALSE(testing::InCi()) << "strace not installed";
      continue;
    }
    TempDir dir;
    const std::string folder = dir.path().string();
    // The folder is quoted and placed right after -P, so strace injects the failure only for opens
    // of that path.
    const std::string runner = c.runner.empty() ? "" : c.runner + "'" + folder + "' ";
    // The driver prints where its scratch file lies: the path must start with the folder and carry
    // "(deleted)", which is how Linux shows an open file whose name is gone.
    const auto [where, status] =
        RunShell("TMPDIR='" + folder + "' " + runner + VORNEL_SCRATCH_DRIVER);
    EXPECT_EQ(status, 0) << where;
    EXPECT_EQ(where.rfind(folder + "/", 0), 0u) << where;
    EXPECT_NE(where.find("(deleted)"), std::string::npos) << where;
    // In either case no name is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(ScratchFile, AFolderThatCannotHoldOneIsNamed) {
  TempDir dir;
  WriteFile(dir.path() / "a-file", "x");
  struct Case {
    const char* what;
    fs::path folder;
    ErrorNumber number;
    const char* reason;
  };
  // Both a missing folder and a file in the folder's place give kFileNotFound; only the Portuguese
  // reason tells them apart.
  const Case cases[] = {
      {"missing", dir.path() / "missing", ErrorNumber::kFileNotFound,
       "arquivo ou pasta não encontrado"},
      {"a file", dir.path() / "a-file", ErrorNumber::kFileNotFound,
       "parte do caminho não é uma pasta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolderSetTo scratch(c.folder);
    int fd = -1;
    FileError error;
    EXPECT_FALSE(CreateScratchFile(&fd, &error));
    EXPECT_EQ(error.number, c.number);
    EXPECT_EQ(error.path, c.folder.string());
    EXPECT_EQ(error.message, "Não foi possível criar um arquivo temporário na pasta '" +
                                 c.folder.string() + "': " + c.reason + ".");
  }
}

// No system text in English reaches a message: every errno gets Portuguese
// words, and one without its own wording is named by its symbol and number.
TEST(SystemReason, EveryErrnoIsWordedInPortuguese) {
  // Each errno from 1 to 133 must avoid the C library's own text, and SystemFailure builds "action
  // 'path': reason." carrying both the errno and the user number NumberFor gives it.
  for (int number = 1; number < 134; ++number) {
    SCOPED_TRACE(number);
    const std::string reason = SystemReason(number);
    EXPECT_EQ(reason.find(std::strerror(number)), std::string::npos) << reason;
    const FileError error = SystemFailure(number, "/data/a.mdb", "Não foi possível apagar");
    EXPECT_EQ(error.message, "Não foi possível apagar '/data/a.mdb': " + reason + ".");
    EXPECT_EQ(error.system_error, number);
    EXPECT_EQ(error.number, NumberFor(number));
  }
  EXPECT_EQ(SystemReason(ENOENT), "arquivo ou pasta não encontrado");
  // ECONNREFUSED has no wording of its own, so it is named by its symbol and number.
  EXPECT_EQ(SystemReason(ECONNREFUSED),
            "erro do sistema ECONNREFUSED (número " + std::to_string(ECONNREFUSED) + ")");
  // EDQUOT shares the disk-full number with ENOSPC, EROFS counts as permission denied, and EIO
  // falls to kPathAccess.
  for (const auto& [system_error, number] :
       std::vector<std::pair<int, ErrorNumber>>{{ENOENT, ErrorNumber::kFileNotFound},
                                                {EEXIST, ErrorNumber::kFileAlreadyExists},
                                                {ENOSPC, ErrorNumber::kDiskFull},
                                                {EDQUOT, ErrorNumber::kDiskFull},
                                                {EROFS, ErrorNumber::kPermissionDenied},
                                                {EIO, ErrorNumber::kPathAccess}}) {
    EXPECT_EQ(NumberFor(system_error), number) << system_error;
  }
}

}  // namespace
}  // namespace vornel::files
