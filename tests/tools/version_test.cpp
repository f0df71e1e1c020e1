// The version CMake sets (project(VERSION)) is the one vornel-db prints and
// the one its version record holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "corpus.h"
#include "reader_support.h"

namespace vornel::testing {
namespace {

#ifdef _WIN32
// A value of the Brazilian Portuguese string table of `program`'s version
// record, as the file's properties read it; empty when there is none.
std::wstring VersionValue(const std::string& program, const wchar_t* name) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, program.c_str(), -1, nullptr, 0);
  std::wstring path(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, program.c_str(), -1, path.data(), length);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return L"";
  std::string record(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, record.data())) return L"";
  void* value = nullptr;
  UINT value_length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\041604B0\\") + name;
  if (!VerQueryValueW(record.data(), key.c_str(), &value, &value_length) || value_length == 0)
    return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}
#endif

TEST(Version, IsCMakesInTheToolAndItsVersionRecord) {
  const CommandResult printed = RunCommand({VORNEL_DB_TOOL, "--version"});
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(printed.out, "vornel-db " VORNEL_PROJECT_VERSION "\n");

  // The record is a section of the Linux program; a Windows program carries
  // its version as a resource instead, its own and no other (a library
  // linked in whole once brought a second one).
#ifdef _WIN32
  EXPECT_EQ(VersionValue(VORNEL_DB_TOOL, L"FileVersion"), L"" VORNEL_PROJECT_VERSION);
  EXPECT_EQ(VersionValue(VORNEL_DB_TOOL, L"ProductName"), L"Vornel");
  EXPECT_EQ(VersionValue(VORNEL_DB_TOOL, L"CompanyName"), L"Equipe Vornel");
  EXPECT_EQ(VersionValue(VORNEL_DB_TOOL, L"OriginalFilename"), L"vornel-db.exe");
  return;
#endif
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
