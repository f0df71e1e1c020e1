// vornel-db export against mdbtools' mdb-export on every table of every
// corpus database, system tables included (all but the Office-encrypted one).
// Formats differ (mdb-export quotes text, writes hex in capitals, prints
// floats with %g, stops binary and text at the first NUL byte, cannot show
// dates past year 4637 or before 1899-12-30); each value is brought to one
// form per column type before comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/database.h"
#include "reader_support.h"

namespace vornel::engine {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using Row = std::vector<std::string>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string UntilNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// Hex cut at the first 00 byte: mdb-export copies binary through C strings.
std::string HexUntilNulByte(const std::string& hex) {
  std::string lower = Lower(hex);
  for (size_t i = 0; i + 1 < lower.size(); i += 2)
    if (lower.compare(i, 2, "00") == 0) return lower.substr(0, i);
  return lower;
}

std::string HexToText(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return text;
}

// A decimal string without trailing zeros after the point (and no "-0").
std::string TrimDecimal(std::string text) {
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

// Rounds a float's text to 6 significant digits: %.8g and shortest round
// trip then agree, and a real difference still shows.
std::string RoundedReal(const std::string& text) {
  if (text.empty()) return text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6g", std::strtod(text.c_str(), nullptr));
  return buffer;
}

std::string Normalise(const Column& column, const std::string& value, bool ours) {
  switch (column.type) {
    case ColumnType::kText:
    case ColumnType::kMemo: return UntilNul(value);
    case ColumnType::kSingle:
    case ColumnType::kDouble: return RoundedReal(value);
    case ColumnType::kCurrency:
    case ColumnType::kNumeric: return TrimDecimal(value);
    case ColumnType::kDateTime:
      // mdb-export prints days outside [0, 1e6] as "1900-01-00 00:00:00".
      if (ours && !value.empty() && (value < "1899-12-30" || value > "4637-11-25"))
        return "1900-01-00 00:00:00";
      return value;
    case ColumnType::kGuid: {  // mdb-export leaves out the last dash
      std::string text = ours ? value : HexToText(value);
      std::erase(text, '-');
      return text;
    }
    case ColumnType::kBinary: return HexUntilNulByte(value);
    case ColumnType::kOle: return Lower(value);
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kComplex: return value;
    default: return "";  // types mdb-export cannot show
  }
}

std::string Show(const Row& row) {
  std::string shown;
  for (const auto& field : row) shown += "[" + field.substr(0, 60) + "]";
  return shown;
}

TEST(ExportTest, EveryTableMatchesMdbExport) {
  VORNEL_REQUIRE_CORPUS();
  if (!testing::HaveProgram("mdb-export")) GTEST_SKIP() << "mdb-export (mdbtools) not installed";
  testing::TempDir temp;
  size_t tables_compared = 0;
  for (const auto& original : testing::CorpusDatabases()) {
    const std::string path = testing::CopyToTemp(original, temp.path()).string();
    // The protected files of the corpus use "password"; mdb-export needs none.
    std::string password;
    std::unique_ptr<Database> db;
    Status open = Database::Open(path, password, &db);
    if (open.number() == ErrorNumber::kNotValidPassword) {
      password = "password";
      open = Database::Open(path, password, &db);
    }
    if (open.kind() == Status::Kind::kNotSupported) continue;  // Office-encrypted
    ASSERT_TRUE(open.ok()) << open.ToString();
    for (const TableInfo& info : db->tables()) {
      SCOPED_TRACE(path + " : " + info.name);
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.name, &table).ok());
      const std::vector<const Column*> columns = table.ColumnsInOrder();

      const CommandResult ours = RunCommand({VORNEL_DB_TOOL, "--password", password, "export", path, info.name});
      ASSERT_EQ(ours.exit_code, 0) << ours.err;
      const CommandResult theirs =
          RunCommand({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b",
                      "hex", path, info.name});
      ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
      const auto our_rows = testing::ParseCsv(ours.out);
      const auto their_rows = testing::ParseCsv(theirs.out);
      ASSERT_FALSE(our_rows.empty());
      ASSERT_FALSE(their_rows.empty());
      EXPECT_EQ(our_rows[0], their_rows[0]) << "column names";
      ASSERT_EQ(our_rows[0].size(), columns.size());

      auto normalise = [&](const std::vector<Row>& rows, bool mine) {
        std::map<Row, size_t> counted;
        for (size_t r = 1; r < rows.size(); ++r) {
          Row row;
          for (size_t c = 0; c < columns.size() && c < rows[r].size(); ++c)
            row.push_back(Normalise(*columns[c], rows[r][c], mine));
          ++counted[row];
        }
        return counted;
      };
      const auto our_set = normalise(our_rows, true);
      auto their_set = normalise(their_rows, false);
      size_t missing = 0;
      for (const auto& [row, count] : our_set) {
        size_t& available = their_set[row];
        if (available < count) {
          ++missing;
          if (missing <= 3) ADD_FAILURE() << "row not in mdb-export's output: " << Show(row);
          available = 0;
        } else {
          available -= count;
        }
      }
      EXPECT_EQ(missing, 0u);
      if (missing) {
        size_t shown = 0;
        for (const auto& [row, count] : their_set)
          if (count && shown++ < 3) ADD_FAILURE() << "unmatched in mdb-export: " << Show(row);
      }
      size_t extra = 0;
      for (const auto& [row, count] : their_set) extra += count;
      EXPECT_EQ(extra, 0u) << "rows mdb-export has and we do not";
      if (!info.system) {  // system tables do not keep their count up to date
        EXPECT_EQ(our_rows.size() - 1, table.row_count) << "rows against the definition's count";
      }
      ++tables_compared;
    }
  }
  EXPECT_GT(tables_compared, 100u);
}


TEST(CommandLineTest, UsageErrorsExitWithOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x.mdb"},
      {"export", "x.mdb"},
      {"info"},
      {"tables", "a.mdb", "b.mdb"},
      {"--password"},
      {"--bogus", "info", "x.mdb"},
      {"--system", "info", "x.mdb"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> command = {VORNEL_DB_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(command);
    EXPECT_EQ(result.exit_code, 1) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.err.find("Uso: vornel-db"), std::string::npos);
    EXPECT_TRUE(result.out.empty());
  }
  const CommandResult help = RunCommand({VORNEL_DB_TOOL, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Uso: vornel-db"), std::string::npos);
}

TEST(CommandLineTest, DatabaseErrorsExitWithTwoAndNameTheFile) {
  testing::TempDir temp;
  const std::string missing = (temp.path() / "sumiu.mdb").string();
  for (const char* command : {"info", "tables"}) {
    const CommandResult result = RunCommand({VORNEL_DB_TOOL, command, missing});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
  }
  if (!testing::HaveCorpus()) return;
  const std::string path =
      testing::CopyToTemp(testing::CorpusDir() / "jet4/test2000.mdb", temp.path()).string();
  const CommandResult absent = RunCommand({VORNEL_DB_TOOL, "export", path, "NaoExiste"});
  EXPECT_EQ(absent.exit_code, 2);
  EXPECT_NE(absent.err.find("3011"), std::string::npos) << absent.err;
  EXPECT_NE(absent.err.find("NaoExiste"), std::string::npos);
}

TEST(CommandLineTest, InfoAndTablesAgreeWithMdbtools) {
  VORNEL_REQUIRE_CORPUS();
  if (!testing::HaveProgram("mdb-tables")) GTEST_SKIP() << "mdb-tables (mdbtools) not installed";
  testing::TempDir temp;
  for (const char* name : {"jet3/nwind.mdb", "jet4/test2003.mdb", "ace/test2010.accdb"}) {
    SCOPED_TRACE(name);
    const std::string path = testing::CopyToTemp(testing::CorpusDir() / name, temp.path()).string();
    for (bool system : {false, true}) {
      std::vector<std::string> ours = {VORNEL_DB_TOOL, "tables", path};
      std::vector<std::string> theirs = {"mdb-tables", "-1", path};
      if (system) {
        ours.insert(ours.begin() + 2, "--system");
        theirs.insert(theirs.begin() + 1, "-S");
      }
      const CommandResult a = RunCommand(ours);
      const CommandResult b = RunCommand(theirs);
      ASSERT_EQ(a.exit_code, 0) << a.err;
      auto lines = [](const std::string& text) {
        std::vector<std::string> names;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
          if (!line.empty()) names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
      };
      EXPECT_EQ(lines(a.out), lines(b.out)) << (system ? "with" : "without") << " system tables";
    }
    const CommandResult info = RunCommand({VORNEL_DB_TOOL, "info", path});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    for (const char* field : {"Versão: ", "Tamanho da página: ", "Páginas: ", "Código de página: 1252",
                              "Ordem de classificação: 0x0409", "Codificado: não", "Senha: não",
                              "Tabelas: "}) {
      EXPECT_NE(info.out.find(field), std::string::npos) << field;
    }
  }
}

}  // namespace
}  // namespace vornel::engine
