// The folder scan's steps and the texts it shows, driven directly; the
// window's tests press "Abrir..." over the same rules.
#include "app/folder_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/texts.h"
#include "corpus.h"
#include "file_bytes.h"

namespace vornel::app {
namespace {

namespace fs = std::filesystem;
using vornel::testing::TempDir;
using vornel::testing::WriteFile;

TEST(FolderScan, ListsByNameThenMeasuresOneByOneStoppingAtAFileThatVanished) {
  TempDir dir;
  WriteFile(dir.path() / "b.MDB", std::string(200, 'x'));
  WriteFile(dir.path() / "a.mdb", std::string(100, 'x'));
  WriteFile(dir.path() / "c.mdb.txt", "not listed");
  // The folder as the chooser gives it, with its separator.
  const std::string folder = dir.path().string() + "/";
  FolderScan scan(folder, " mdb ");
  ASSERT_TRUE(scan.ListFiles()) << scan.failure();
  ASSERT_EQ(scan.items(), (std::vector<std::string>{folder + "a.mdb", folder + "b.MDB"}));
  fs::remove(scan.items()[1]);

  EXPECT_TRUE(scan.MeasureNext());
  EXPECT_FALSE(scan.MeasureNext());
  EXPECT_EQ(scan.next_position(), 1u);
  EXPECT_FALSE(scan.measured_all());
  EXPECT_EQ(scan.total_original(), 100);
  EXPECT_NE(scan.failure().find(scan.items()[1]), std::string::npos) << scan.failure();

  FolderScan cancelled("", "MDB");
  EXPECT_TRUE(cancelled.ListFiles());
  EXPECT_TRUE(cancelled.items().empty());
  EXPECT_TRUE(cancelled.measured_all());

  FolderScan missing((dir.path() / "missing").string(), "MDB");
  EXPECT_FALSE(missing.ListFiles());
  EXPECT_NE(missing.failure().find("missing"), std::string::npos) << missing.failure();
}

TEST(ScanTexts, TrimOnlySpacesAndGroupByteCounts) {
  EXPECT_EQ(TrimSpaces("  m db  "), "m db");
  EXPECT_EQ(TrimSpaces("\tmdb"), "\tmdb");
  EXPECT_EQ(TrimSpaces("   "), "");
  // Grouped the Portuguese way whatever the system's locale.
  EXPECT_EQ(ByteCountText(0), "");
  EXPECT_EQ(ByteCountText(999), "999");
  EXPECT_EQ(ByteCountText(1000), "1.000");
  EXPECT_EQ(ByteCountText(2147483648), "2.147.483.648");
  EXPECT_EQ(FileCountCaption(40000), "40000 arquivos.");
  EXPECT_EQ(CompactedBytesCaption(0), " bytes compactados.");
}

}  // namespace
}  // namespace vornel::app
