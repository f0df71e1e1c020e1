// The version CMake sets (project(VERSION)) is the one vornel-db prints and
// the one its version record holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "corpus.h"
#include "reader_support.h"

namespace vornel::testing {
namespace {

TEST(Version, IsCMakesInTheToolAndItsVersionRecord) {
  const CommandResult printed = RunCommand({VORNEL_DB_TOOL, "--version"});
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(printed.out, "vornel-db " VORNEL_PROJECT_VERSION "\n");

  // The record is a section of the Linux program; a Windows program carries
  // its version as a resource instead.
  if (!VORNEL_LINUX_CHECKERS) return;
  VORNEL_REQUIRE(HaveProgram("objcopy"), "objcopy (binutils) is not installed");
  TempDir dir;
  const std::filesystem::path record = dir.path() / "record";
  const CommandResult dumped =
      RunCommand({"objcopy", "-O", "binary", "--only-section=.vornel_version", VORNEL_DB_TOOL,
                  record.string()});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_EQ(
      RunCommand({"cat", record.string()}).out,
      std::string("FileVersion=" VORNEL_PROJECT_VERSION "\nProductVersion=" VORNEL_PROJECT_VERSION
                  "\nProductName=Vornel\nInternalName=Vornel\nCompanyName=Equipe Vornel\n") +
          '\0');
}

}  // namespace
}  // namespace vornel::testing
