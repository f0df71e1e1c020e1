// vornel-db compact-folder over real folders: its table, its JSON (read by
// node), its exit status, the password file, the dry run, repair and usage
// errors.
#include <gtest/gtest.h>

#include <map>

#include "damage_support.h"
#include "reader_support.h"
#include "run/numbers.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;

// A folder of two good databases and three the run must skip.
class MixedFolder {
 public:
  // Each file goes through Put, so before_ holds its starting bytes for later comparison.
  // damaged.mdb starts as the same bytes as a.mdb, then has a block zeroed. locked.mdb gets an
  // empty locked.ldb beside it, and is expected to be skipped with 3356 below.
  MixedFolder() {
    Put("a.mdb", ReadFile(CorpusDir() / "jet4/dates.mdb"));
    Put("B.mdb", ReadFile(CorpusDir() / "jet3/test97.mdb"));
    std::string damaged = ReadFile(CorpusDir() / "jet4/dates.mdb");
    // Zeroes bytes 8192 up to 12288 of the copy and leaves the rest as in a.mdb.
    std::fill(damaged.begin() + 2 * 4096, damaged.begin() + 3 * 4096, '\0');
    Put("damaged.mdb", damaged);
    Put("locked.mdb", ReadFile(CorpusDir() / "jet4/numeric2000.mdb"));
    Put("locked.ldb", "");
    Put("protected.mdb", ReadFile(CorpusDir() / "jet4/password2000.mdb"));
  }
  // Writes the file and records its bytes. Putting the same name again overwrites both the file
  // and the record.
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(dir_.path() / name, bytes);
    before_[name] = bytes;
  }
  std::string path() const { return dir_.path().string(); }
  // Gives the full path of a file in the folder as a string. This is the form the tool prints at
  // the start of table lines and list entries.
  std::string operator/(const std::string& name) const { return (dir_.path() / name).string(); }
  // Uses before_.at, so it throws std::out_of_range for a name that was never Put.
  bool Unchanged(const std::string& name) const {
    return ReadFile(dir_.path() / name) == before_.at(name);
  }
  // The backup name drops the extension: "a.mdb" backs up to "a.old" and "B.mdb" to "B.old". A
  // database counts as compacted only if its backup holds the original bytes and the file itself
  // now differs.
  bool Compacted(const std::string& name) const {
    const fs::path backup = dir_.path() / (fs::path(name).stem().string() + ".old");
    return fs::exists(backup) && ReadFile(backup) == before_.at(name) && !Unchanged(name);
  }
  std::map<std::string, std::string> Before() const { return before_; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> before_;
};

// Prepends the tool and the subcommand to the arguments. The vector is taken by value, so the
// caller's list is left as it was.
CommandResult CompactFolder(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {VORNEL_DB_TOOL, "compact-folder"});
  return RunCommand(arguments);
}

// The table's line for `path`: its columns after the name.
std::string TableLine(const std::string& out, const std::string& path) {
  // Returns the first line that starts with the path followed by a space; rfind(..., 0) is a
  // prefix test. With no such line it returns "", so the callers' find() yields npos and their
  // expectations fail instead of crashing.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(path + " ", 0) == 0) return line;
  return "";
}

TEST(CompactFolderTest, CompactsWhatItCanTellsTheRestAndExitsThree) {
  VORNEL_REQUIRE_CORPUS();
  MixedFolder folder;
  // Two jobs run at once. The finished-database lines may come in any order, but the table is
  // checked for name order.
  const CommandResult result = CompactFolder({folder.path(), "--jobs", "2"});

  EXPECT_EQ(3, result.exit_code) << result.out << result.err;
  for (const char* name : {"a.mdb", "B.mdb"}) {
    EXPECT_TRUE(folder.Compacted(name)) << name;
    const std::string line = TableLine(result.out, folder / name);
    // The compacted file's size, grouped by run::GroupedNumber, must appear as a whole column with
    // a space on either side.
    EXPECT_NE(
        std::string::npos,
        line.find(" " + run::GroupedNumber(static_cast<int64_t>(fs::file_size(folder / name))) +
                  " "))
        << line;
    EXPECT_NE(std::string::npos, line.find("compactado")) << line;
  }
  // The error number each skipped database is expected to carry, both in its table line and in its
  // "Erro N: " entry in the list below the table.
  for (const auto& [name, number] : std::map<std::string, int>{
           {"damaged.mdb", 3049}, {"locked.mdb", 3356}, {"protected.mdb", 3031}}) {
    EXPECT_TRUE(folder.Unchanged(name)) << name;
    const std::string line = TableLine(result.out, folder / name);
    EXPECT_NE(std::string::npos, line.find("pulado (erro " + std::to_string(number) + ")")) << line;
    EXPECT_NE(std::string::npos,
              result.out.find(folder / name + "\n    Erro " + std::to_string(number) + ": "))
        << result.out;
  }
  // One line per database as it finishes (not a terminal here), then the
  // table, in name order ignoring letter case.
  const std::string table = result.out.substr(result.out.find("Banco de dados"));
  const size_t a = table.find(folder / "a.mdb" + " "), b = table.find(folder / "B.mdb" + " "),
               damaged = table.find(folder / "damaged.mdb" + " ");
  // The order is case-insensitive: "a.mdb" comes before "B.mdb" even though 'B' sorts before 'a'
  // by byte value.
  EXPECT_TRUE(a < b && b < damaged) << result.out;
  EXPECT_NE(std::string::npos, result.out.find("cópia compactada e conferida: " + folder / "a.mdb"))
      << result.out;
  // Five databases, two compacted: only a.mdb and B.mdb open without a password.
  EXPECT_NE(std::string::npos, result.out.find("2 de 5 compactados")) << result.out;
}

// --min-gain: a database whose estimated gain is under the minimum is
// skipped and left as it is, said so in the table and the list (no error
// number), the dry run saying the same; the others are compacted.
TEST(CompactFolderTest, MinGainSkipsDatabasesWorthLittle) {
  VORNEL_REQUIRE_CORPUS();
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    TempDir dir;
    // About 4 % to reclaim, and about 92 %.
    WriteFile(dir.path() / "empty.mdb", ReadFile(CorpusDir() / "jet4/empty2000.mdb"));
    WriteFile(dir.path() / "full.mdb", ReadFile(CorpusDir() / "jet4/test2003.mdb"));
    const std::string empty = (dir.path() / "empty.mdb").string();
    const std::string before = ReadFile(empty);
    std::vector<std::string> arguments = {dir.path().string(), "--min-gain", "50"};
    if (dry_run) arguments.push_back("--dry-run");
    const CommandResult result = CompactFolder(arguments);

    // Exit 3 even in the dry run, because empty.mdb is skipped in both runs.
    EXPECT_EQ(3, result.exit_code) << result.out << result.err;
    EXPECT_EQ(ReadFile(empty), before);
    EXPECT_FALSE(fs::exists(dir.path() / "empty.old"));
    // full.old appears only when compaction really happens, never in the dry run.
    EXPECT_EQ(fs::exists(dir.path() / "full.old"), !dry_run);
    const std::string line = TableLine(result.out, empty);
    EXPECT_NE(std::string::npos, line.find("pulado")) << line;
    // A skip for a small gain carries no error number, unlike the skips in the mixed folder.
    EXPECT_EQ(std::string::npos, line.find("erro")) << line;
    const size_t reason =
        result.out.find(empty + "\n    '" + empty + "' não foi compactado: ganho estimado de ");
    ASSERT_NE(std::string::npos, reason) << result.out;
    // The distance from the reason to "% abaixo" must equal the prefix ending in "de 4". That pins
    // the printed gain to exactly "4": "14" or "40" would each make the distance one longer.
    EXPECT_EQ(result.out.find("% abaixo do mínimo de 50%.", reason) - reason,
              (empty + "\n    '" + empty + "' não foi compactado: ganho estimado de 4").size())
        << result.out;
  }
  // A minimum gain above 100 is a usage error, exit 1.
  EXPECT_EQ(1, CompactFolder({"x", "--min-gain", "101"}).exit_code);
}

TEST(CompactFolderTest, JsonSummaryWithPasswordsFromAFile) {
  VORNEL_REQUIRE_CORPUS();
  // Without node the test fails under CI and is skipped elsewhere.
  if (!HaveProgram("node")) {
    if (InCi()) FAIL() << "node is not installed (required under CI)";
    GTEST_SKIP() << "node is not installed";
  }
  MixedFolder folder;
  TempDir secrets;
  const fs::path password_file = secrets.path() / "senhas";
  // Two candidate passwords, the first ending in CRLF and the second in LF. protected.mdb must
  // open with one of them.
  WriteFile(password_file, "Sesame9\r\npassword\n");

  const CommandResult result =
      CompactFolder({folder.path(), "--password-file", password_file.string(), "--json"});

  EXPECT_EQ(3, result.exit_code) << result.out << result.err;
  EXPECT_EQ(std::string::npos, (result.out + result.err).find("Sesame9")) << "a password shown";
  EXPECT_TRUE(folder.Compacted("protected.mdb"));
  const fs::path json = secrets.path() / "summary.json";
  // The JSON goes to a file so that node can read and parse it on its own.
  WriteFile(json, result.out);
  const CommandResult read =
      RunCommand({"node", "-e",
                  "const s = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
                  "console.log([s.ok, s.exit_status, s.compacted, s.skipped, s.size_before - "
                  "s.size_after === s.reclaimed]"
                  ".join(' '));"
                  "for (const d of s.databases) console.log(require('path').basename(d.path), "
                  "d.result, d.error_number || 0,"
                  " d.size_before - d.size_after === d.reclaimed);",
                  json.string()});
  ASSERT_EQ(0, read.exit_code) << read.err << result.out;
  // ok is true while exit_status is 3, and compacted plus skipped covers all five databases. The
  // entries follow the same case-insensitive order as the table.
  EXPECT_EQ(
      "true 3 3 2 true\n"
      "a.mdb compacted 0 true\n"
      "B.mdb compacted 0 true\n"
      "damaged.mdb skipped 3049 true\n"
      "locked.mdb skipped 3356 true\n"
      "protected.mdb compacted 0 true\n",
      read.out);
}

// A copy of the churn database with one data page of Clientes zeroed: it
// cannot be compacted, but it can be repaired.
std::string WithAZeroedDataPage(const fs::path& folder) {
  // Opens the copy with an empty password and zeroes the second data page of Clientes, index 1.
  // at(1) throws if the table has fewer than two data pages.
  const fs::path path = folder / "churn.mdb";
  fs::copy_file(CorpusDir() / "jet4/churn2003.mdb", path);
  std::unique_ptr<engine::Database> db;
  EXPECT_TRUE(engine::Database::Open(path.string(), "", &db).ok());
  engine::Damage damage(path.string(), *db);
  damage.ZeroPage(damage.DataPages(damage.Table("Clientes")).at(1));
  damage.Apply();
  return ReadFile(path);
}

TEST(CompactFolderTest, RepairKeepsTheDamagedOriginalAsTheBackup) {
  VORNEL_REQUIRE_CORPUS();
  MixedFolder folder;  // its damaged.mdb has no catalog definition: beyond repair
  TempDir scratch;
  // Put records the damaged bytes as the original, so the backup check below compares against
  // them.
  folder.Put("churn.mdb", WithAZeroedDataPage(scratch.path()));

  const CommandResult result = CompactFolder({folder.path(), "--repair", "--json"});

  EXPECT_EQ(3, result.exit_code) << result.out << result.err;
  // Holds because churn.old keeps the damaged bytes and churn.mdb is rewritten.
  EXPECT_TRUE(folder.Compacted("churn.mdb")) << "the damaged original is its backup";
  EXPECT_TRUE(folder.Compacted("a.mdb"));
  EXPECT_TRUE(folder.Unchanged("damaged.mdb"));
  const CommandResult check = RunCommand({VORNEL_DB_TOOL, "check", folder / "churn.mdb"});
  EXPECT_EQ(0, check.exit_code) << check.out << check.err;
  // The summary says which were repaired and what each lost.
  EXPECT_NE(std::string::npos, result.out.find("\"result\": \"repaired\", ")) << result.out;
  // The JSON escapes quotes, so this matches a losses array whose first entry begins with tabela
  // "Clientes".
  EXPECT_NE(std::string::npos, result.out.find("\"losses\": [\"tabela \\\"Clientes\\\""))
      << result.out;
  const size_t damaged = result.out.find(folder / "damaged.mdb");
  ASSERT_NE(std::string::npos, damaged);
  // Matches the first skipped result after damaged.mdb's path appears in the output.
  EXPECT_NE(std::string::npos, result.out.find("\"result\": \"skipped\"", damaged)) << result.out;

  // Without --repair the same database is skipped, and the table says so.
  MixedFolder again;
  // Reuses the damaged original, taken from the backup, in a fresh folder.
  again.Put("churn.mdb", ReadFile(folder / "churn.old"));
  const CommandResult skipped = CompactFolder({again.path()});
  EXPECT_TRUE(again.Unchanged("churn.mdb"));
  EXPECT_NE(std::string::npos,
            TableLine(skipped.out, again / "churn.mdb").find("pulado (erro 3049)"))
      << skipped.out;
}

TEST(CompactFolderTest, ExitStatusForEachKindOfEnd) {
  VORNEL_REQUIRE_CORPUS();
  TempDir good;
  WriteFile(good.path() / "one.mdb", ReadFile(CorpusDir() / "jet4/dates.mdb"));
  WriteFile(good.path() / "two.accdb", ReadFile(CorpusDir() / "ace/test2010.accdb"));
  MixedFolder mixed;
  const auto before = mixed.Before();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
  };
  // Expected codes: 0 when everything is compacted, 3 when some database is skipped, 2 for a
  // missing folder, 1 for a usage error.
  const std::vector<Case> cases = {
      {"dry run over the mixed folder writes nothing", {mixed.path(), "--dry-run"}, 3},
      {"every database compacted", {good.path().string()}, 0},
      {"another extension", {good.path().string(), "--ext", "accdb", "--jobs", "1"}, 0},
      {"a folder that does not exist", {(good.path() / "nowhere").string()}, 2},
      {"no folder", {}, 1},
      {"two folders", {good.path().string(), mixed.path()}, 1},
      {"jobs not a number", {good.path().string(), "--jobs", "x"}, 1},
      {"jobs zero", {good.path().string(), "--jobs", "0"}, 1},
      {"unreadable password file",
       {good.path().string(), "--password-file", (good.path() / "none").string()},
       1},
      {"a folder option on compact", {}, 1},
      {"--repair on its own with a folder of good databases",
       {good.path().string(), "--repair"},
       0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // The "a folder option on compact" case has no arguments of its own. Its label selects a plain
    // compact call given --jobs instead.
    const CommandResult result =
        std::string(test.label) == "a folder option on compact"
            ? RunCommand({VORNEL_DB_TOOL, "--jobs", "2", "compact", "x", "y"})
            : CompactFolder(test.arguments);
    EXPECT_EQ(test.exit_code, result.exit_code) << result.out << result.err;
  }
  // Compares every byte in the mixed folder with what Put recorded before the first case ran.
  EXPECT_EQ(before, FolderBytes(mixed.path())) << "the dry run changed the folder";
  // Backups for both good databases must exist once the cases have run.
  EXPECT_TRUE(fs::exists(good.path() / "one.old") && fs::exists(good.path() / "two.old"));
}

}  // namespace
}  // namespace vornel::testing
