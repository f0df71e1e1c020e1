// What the file-system layer does alike on every platform: names with
// accents, paths longer than Windows' old 260-character limit, read-only
// databases, and the names a journal or an extension may hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus.h"
#include "files/file_system.h"
#include "utf8_files.h"

namespace vornel::files {
namespace {

namespace fs = std::filesystem;

// A folder of the temporary folder whose path is `total` bytes long or more,
// made of folders with accented names.
std::string DeepFolder(const fs::path& under, size_t total) {
  std::string folder = Utf8(under);
  while (folder.size() < total) {
    folder = JoinPath(folder, "pasta com acentuação e espaços - nível");
    fs::create_directory(NativePath(folder));
  }
  return folder;
}

// Every operation the run makes on a database, on `folder`: listing,
// reading, a new file named when published, renames, a second name, the
// fingerprint, free space, deletion.
void ExpectEveryOperationWorksIn(const std::string& folder) {
  const std::string database = JoinPath(folder, "Relatório de Vendas Ação.mdb");
  Write(database, "páginas");
  std::vector<std::string> names;
  FileError error;
  ASSERT_TRUE(FindFiles(folder, "mdb", &names, &error)) << error.message;
  EXPECT_EQ(names, std::vector<std::string>{"Relatório de Vendas Ação.mdb"});
  EXPECT_TRUE(OrdinaryFileExists(database));
  EXPECT_EQ(FileNameOf(database), "Relatório de Vendas Ação.mdb");
  EXPECT_EQ(FolderOf(database), folder);

  int fd = -1;
  ASSERT_TRUE(OpenForReading(database, &fd, &error)) << error.message;
  std::vector<uint8_t> bytes(64);
  size_t got = 0;
  int system_error = 0;
  EXPECT_TRUE(ReadAt(fd, 0, bytes, &got, &system_error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + got), "páginas");
  CloseFile(fd);

  const std::string copy = JoinPath(folder, "Relatório de Vendas Ação.tmp");
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(NewFile::Create(copy, &file, &error)) << error.message;
  const std::string compacted = "compactado";
  ASSERT_TRUE(
      WriteAt(file->fd(), 0,
              std::span(reinterpret_cast<const uint8_t*>(compacted.data()), compacted.size()),
              &system_error));
  ASSERT_TRUE(file->Publish(&error)) << error.message;
  file.reset();
  EXPECT_EQ(Read(copy), compacted);

  const std::string backup = JoinPath(folder, "Relatório de Vendas Ação.old");
  ASSERT_TRUE(MakeLink(database, backup, &error) || RefusesLinks(error.system_error))
      << error.message;
  if (!PathExists(backup)) {
    ASSERT_TRUE(RenameNoReplace(database, backup, &error)) << error.message;
  }
  const Fingerprint before = FingerprintOf(backup);
  EXPECT_EQ(before.size, 8);  // "páginas": ç is two bytes
  ASSERT_TRUE(RenameReplacing(copy, database, &error)) << error.message;
  EXPECT_EQ(Read(database), compacted);
  EXPECT_EQ(Read(backup), "páginas");
  EXPECT_FALSE(before == FingerprintOf(database));
  uint64_t free_bytes = 0;
  EXPECT_TRUE(FreeSpace(folder, &free_bytes, &error)) << error.message;
  EXPECT_TRUE(SyncFolder(folder, &error)) << error.message;
  EXPECT_TRUE(DeleteFile(backup, &error)) << error.message;
  EXPECT_FALSE(PathExists(backup));
}

TEST(Paths, EveryOperationTakesAccentedNames) {
  testing::TempDir dir;
  ExpectEveryOperationWorksIn(Utf8(dir.path()));
}

TEST(Paths, EveryOperationTakesPathsLongerThan260Characters) {
  testing::TempDir dir;
  const std::string folder = DeepFolder(dir.path(), 300);
  ASSERT_GT(folder.size(), 260u);
  ExpectEveryOperationWorksIn(folder);
}

// A read-only database is compacted as any other: its copy is read-only
// too and takes its place, and the backup can go, as on Linux where a file's
// own mode does not stop its folder's owner.
TEST(Paths, ReadOnlyDatabaseIsReplacedAndItsBackupDeleted) {
  testing::TempDir dir;
  const std::string folder = Utf8(dir.path());
  const std::string database = JoinPath(folder, "somente leitura.mdb");
  const std::string copy = JoinPath(folder, "somente leitura.tmp");
  const std::string backup = JoinPath(folder, "somente leitura.old");
  Write(database, "original");
  Write(copy, "compactado");
  fs::permissions(NativePath(database),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  FileError error;
  ASSERT_TRUE(CopyOwnershipAndMode(database, copy, &error)) << error.message;
  EXPECT_EQ(fs::status(NativePath(copy)).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_TRUE(MayRenameOrDelete(database, &error)) << error.message;
  ASSERT_TRUE(MakeLink(database, backup, &error) || RenameNoReplace(database, backup, &error))
      << error.message;
  // Linked, the database is replaced; renamed away, its name is free.
  if (PathExists(database)) {
    ASSERT_TRUE(RenameReplacing(copy, database, &error)) << error.message;
  } else {
    ASSERT_TRUE(RenameNoReplace(copy, database, &error)) << error.message;
  }
  EXPECT_EQ(Read(database), "compactado");
  EXPECT_EQ(fs::status(NativePath(database)).permissions() & fs::perms::owner_write,
            fs::perms::none);
  ASSERT_TRUE(DeleteFile(backup, &error)) << error.message;
  EXPECT_FALSE(PathExists(backup));
  ASSERT_TRUE(DeleteFile(database, &error)) << error.message;
}

TEST(Paths, PlainNamesNameAFileOfTheFolderOnly) {
  for (const char* name : {"x.mdb", "Ação.accdb", ".vornel-journal", "a b.old"})
    EXPECT_TRUE(IsPlainName(name)) << name;
  for (const char* name : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(IsPlainName(name)) << name;
  EXPECT_FALSE(IsPlainName(std::string("a\0b", 3)));
  EXPECT_EQ(FileNameOf("/a/b.mdb"), "b.mdb");
  EXPECT_EQ(FileNameOf("b.mdb"), "b.mdb");
  EXPECT_EQ(FolderOf("/b.mdb"), "/");
}

}  // namespace
}  // namespace vornel::files
