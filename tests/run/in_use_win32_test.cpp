// In use, the Windows way, under Wine: a database another process holds
// open is skipped as in use; a lock file another process holds open skips
// its database and is never removed; one that nobody holds is a leftover,
// said so, and removed only when the run is asked to. And a read-only
// database with an accented name deeper than 260 characters is compacted
// like any other.
#include <windows.h>

#include "files/file_system.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::DatabaseOutcome;
using run::RunOptions;
using run::RunReport;
using Result = DatabaseOutcome::Result;

std::wstring Wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// hold_file.exe holding `paths` open as Access does, until this goes away.
class OtherProgram {
 public:
  explicit OtherProgram(const std::vector<fs::path>& paths) {
    std::wstring line = L"\"" + Wide(VORNEL_HOLD_FILE) + L"\"";
    for (const fs::path& path : paths) line += L" \"" + path.wstring() + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &input_, &inherited, 0) ||
        !CreatePipe(&output_, &child_out, &inherited, 0))
      return;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process_);
    CloseHandle(child_in);
    CloseHandle(child_out);
    // Its word that the files are open.
    char said[16] = {};
    DWORD read = 0;
    holding_ = started && ::ReadFile(output_, said, sizeof said - 1, &read, nullptr) &&
               std::string(said, read).starts_with("aberto");
  }
  ~OtherProgram() {
    CloseHandle(input_);  // its input ends: it lets go and ends
    if (process_.hProcess) {
      WaitForSingleObject(process_.hProcess, 10'000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(output_);
  }
  bool holding() const { return holding_; }

 private:
  HANDLE input_ = nullptr, output_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

struct Folder {
  TempDir dir;
  fs::path database, lock_file, other;

  Folder() {
    database = dir.path() / "vendas.mdb";
    lock_file = dir.path() / "vendas.ldb";
    other = dir.path() / "compras.mdb";
    fs::copy_file(CorpusDir() / "jet4/test2000.mdb", database);
    fs::copy_file(CorpusDir() / "jet4/dates.mdb", other);
  }
  RunReport Run(const RunOptions& options = {}) {
    return CompactionRun().Run({database.string(), other.string()}, "mdb", {}, options);
  }
};

const DatabaseOutcome& OutcomeOf(const RunReport& report, const fs::path& path) {
  for (const DatabaseOutcome& outcome : report.databases)
    if (outcome.path == path.string()) return outcome;
  static const DatabaseOutcome none;
  ADD_FAILURE() << path << " is not in the report";
  return none;
}

TEST(InUseWindows, ADatabaseAnotherProgramHoldsIsSkipped) {
  VORNEL_REQUIRE_CORPUS();
  Folder folder;
  const std::string before = ReadFile(folder.database);
  OtherProgram access({folder.database});
  ASSERT_TRUE(access.holding());
  const RunReport report = folder.Run();
  ASSERT_TRUE(report.ok) << report.error_text;
  const DatabaseOutcome& held = OutcomeOf(report, folder.database);
  EXPECT_EQ(held.result, Result::kSkipped);
  EXPECT_EQ(held.error_number, 3356);
  EXPECT_NE(held.reason.find("está aberto por outro programa"), std::string::npos) << held.reason;
  EXPECT_EQ(OutcomeOf(report, folder.other).result, Result::kCompacted);
  EXPECT_EQ(ReadFile(folder.database), before);
}

TEST(InUseWindows, LockFiles) {
  VORNEL_REQUIRE_CORPUS();
  struct Case {
    const char* what;
    bool held;
    bool remove_left_over;
    Result result;
    const char* reason;  // part of it, when skipped
    bool lock_file_stays;
  };
  const Case cases[] = {
      {"held, even when asked to remove leftovers", true, true, Result::kSkipped,
       "está em uso por outro programa (existe o arquivo de bloqueio", true},
      {"left over, not asked", false, false, Result::kSkipped, "nenhum programa o mantém aberto",
       true},
      {"left over, asked to remove it", false, true, Result::kCompacted, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    WriteFile(folder.lock_file, std::string(64, '\0'));
    std::optional<OtherProgram> access;
    if (c.held) {
      access.emplace(std::vector<fs::path>{folder.lock_file});
      ASSERT_TRUE(access->holding());
    }
    RunOptions options;
    options.remove_left_over_locks = c.remove_left_over;
    const RunReport report = folder.Run(options);
    ASSERT_TRUE(report.ok) << report.error_text;
    const DatabaseOutcome& outcome = OutcomeOf(report, folder.database);
    EXPECT_EQ(outcome.result, c.result) << outcome.reason;
    if (c.result == Result::kSkipped) {
      EXPECT_EQ(outcome.error_number, 3356);
      EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
      EXPECT_NE(outcome.reason.find(folder.lock_file.string()), std::string::npos);
    } else {
      EXPECT_EQ(outcome.removed_lock_file, folder.lock_file.string());
    }
    EXPECT_EQ(fs::exists(folder.lock_file), c.lock_file_stays);
    EXPECT_EQ(OutcomeOf(report, folder.other).result, Result::kCompacted);
  }
}

TEST(InUseWindows, ReadOnlyAccentedDatabaseDeeperThan260Characters) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  std::string folder = dir.path().string();
  while (folder.size() < 270) folder = files::JoinPath(folder, "relatórios de produção");
  fs::create_directories(files::NativePath(folder));
  const std::string database = files::JoinPath(folder, "Relatório Ação.mdb");
  const fs::path corpus_file = CorpusDir() / "jet4/test2000.mdb";
  fs::copy_file(corpus_file, files::NativePath(database));
  fs::permissions(files::NativePath(database),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const RunReport report = CompactionRun().Run({database}, "mdb", {});
  ASSERT_TRUE(report.ok) << report.error_text;
  ASSERT_EQ(report.databases.at(0).result, Result::kCompacted) << report.databases.at(0).reason;
  ExpectFolderHolds(files::NativePath(folder), {{"Relatório Ação.mdb", CompactedFrom(corpus_file)},
                                                {"Relatório Ação.old", OriginalOf(corpus_file)}});
  EXPECT_EQ(fs::status(files::NativePath(database)).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

}  // namespace
}  // namespace vornel::testing
