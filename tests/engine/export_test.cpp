// vornel-db export against mdbtools' mdb-export on every table of every
// corpus database, system tables included (but the Office-encrypted ones,
// which mdbtools cannot decrypt), and against mdb-reader on them all.
// Formats differ (mdb-export quotes text, writes hex in capitals, prints
// floats with %g, stops binary and text at the first NUL byte, cannot show
// dates past year 4637 or before 1899-12-30); each value is brought to one
// form per column type before comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "engine/read/database.h"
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

std::vector<size_t> IdentityOrder(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

using Normaliser = std::function<std::string(const Column&, const std::string&, bool)>;
// Whether two normalised values of a column differ only by the other reader's
// rounding; rows left unmatched are paired through it.
using Tolerance = std::function<bool(const Column&, const std::string&, const std::string&)>;

// Compares the data rows (after the header) of our export and another
// reader's as multisets of normalised rows; `their_column[i]` is the other
// reader's position of our column i.
void ExpectSameRows(const std::vector<Row>& ours, const std::vector<Row>& theirs,
                    const std::vector<const Column*>& columns,
                    const std::vector<size_t>& their_column, const Normaliser& normalise,
                    const Tolerance& tolerance = nullptr) {
  auto collect = [&](const std::vector<Row>& rows, bool mine) {
    std::map<Row, size_t> counted;
    for (size_t r = 1; r < rows.size(); ++r) {
      Row row;
      for (size_t c = 0; c < columns.size(); ++c) {
        const size_t at = mine ? c : their_column[c];
        row.push_back(normalise(*columns[c], at < rows[r].size() ? rows[r][at] : "", mine));
      }
      ++counted[row];
    }
    return counted;
  };
  const auto our_set = collect(ours, true);
  auto their_set = collect(theirs, false);
  std::vector<Row> our_left, their_left;
  for (const auto& [row, count] : our_set) {
    size_t& available = their_set[row];
    const size_t matched = std::min(available, count);
    available -= matched;
    our_left.insert(our_left.end(), count - matched, row);
  }
  for (const auto& [row, count] : their_set) their_left.insert(their_left.end(), count, row);
  if (tolerance) {
    auto close = [&](const Row& a, const Row& b) {
      for (size_t c = 0; c < columns.size(); ++c)
        if (a[c] != b[c] && !tolerance(*columns[c], a[c], b[c])) return false;
      return true;
    };
    std::erase_if(our_left, [&](const Row& row) {
      const auto match = std::find_if(their_left.begin(), their_left.end(),
                                      [&](const Row& other) { return close(row, other); });
      if (match == their_left.end()) return false;
      their_left.erase(match);
      return true;
    });
  }
  for (size_t i = 0; i < our_left.size() && i < 3; ++i)
    ADD_FAILURE() << "row not in the other reader's output: " << Show(our_left[i]);
  for (size_t i = 0; i < their_left.size() && i < 3; ++i)
    ADD_FAILURE() << "row only in the other reader's output: " << Show(their_left[i]);
  EXPECT_EQ(our_left.size(), 0u);
  EXPECT_EQ(their_left.size(), 0u);
}

// Opens a corpus database; the protected ones use "password" (mdb-export
// needs none, mdb-reader only for the Office-encrypted ones).
Status OpenCorpusDatabase(const std::string& path, std::unique_ptr<Database>* db,
                          std::string* password) {
  password->clear();
  Status open = Database::Open(path, *password, db);
  if (open.number() != ErrorNumber::kNotValidPassword) return open;
  *password = "password";
  return Database::Open(path, *password, db);
}

TEST(ExportTest, EveryTableMatchesMdbExport) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE(testing::HaveProgram("mdb-export"), "mdb-export (mdbtools) not installed");
  testing::TempDir temp;
  size_t tables_compared = 0;
  for (const auto& original : testing::CorpusDatabases()) {
    const std::string path = testing::CopyToTemp(original, temp.path()).string();
    std::string password;
    std::unique_ptr<Database> db;
    const Status open = OpenCorpusDatabase(path, &db, &password);
    ASSERT_TRUE(open.ok()) << open.ToString();
    if (db->header().office_encrypted) continue;  // mdbtools cannot decrypt it
    for (const TableInfo& info : db->tables()) {
      SCOPED_TRACE(path + " : " + info.name);
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.name, &table).ok());
      const std::vector<const Column*> columns = table.ColumnsInOrder();

      const CommandResult ours =
          RunCommand({VORNEL_DB_TOOL, "--password", password, "export", path, info.name});
      ASSERT_EQ(ours.exit_code, 0) << ours.err;
      const CommandResult theirs = RunCommand({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T",
                                               "%Y-%m-%d %H:%M:%S", "-b", "hex", path, info.name});
      ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
      const auto our_rows = testing::ParseCsv(ours.out);
      const auto their_rows = testing::ParseCsv(theirs.out);
      ASSERT_FALSE(our_rows.empty());
      ASSERT_FALSE(their_rows.empty());
      EXPECT_EQ(our_rows[0], their_rows[0]) << "column names";
      ASSERT_EQ(our_rows[0].size(), columns.size());

      ExpectSameRows(our_rows, their_rows, columns, IdentityOrder(columns.size()),
                     [](const Column& column, const std::string& value, bool ours) {
                       return Normalise(column, value, ours);
                     });
      if (!info.system) {  // system tables do not keep their count up to date
        EXPECT_EQ(our_rows.size() - 1, table.row_count) << "rows against the definition's count";
      }
      ++tables_compared;
    }
  }
  EXPECT_GT(tables_compared, 100u);
}

// mdb-reader (npm), dumped by tests/node/dump_tables.mjs and turned into CSV
// by jq: a second independent reader, which also sees binary values past a
// NUL byte. Its values come as JSON: dates in ISO form, booleans as words,
// floats with all their digits, complex columns resolved into the rows of
// their hidden tables (not compared: we give the column's own id).
std::string NormaliseForMdbReader(const Column& column, const std::string& value, bool ours) {
  if (value.empty()) return value;
  char buffer[64];
  switch (column.value_type()) {
    case ColumnType::kBoolean: return ours ? value : (value == "true" ? "1" : "0");
    case ColumnType::kSingle:  // the float itself, whatever digits named it
      std::snprintf(
          buffer, sizeof buffer, "%a",
          ours ? double{std::strtof(value.c_str(), nullptr)} : std::strtod(value.c_str(), nullptr));
      return buffer;
    case ColumnType::kDouble:
      std::snprintf(buffer, sizeof buffer, "%a", std::strtod(value.c_str(), nullptr));
      return buffer;
    case ColumnType::kDateTime: {  // "2004-05-28T17:46:29.851Z", rounded to the second
      if (ours) return value;
      std::tm parts{};
      int millis = 0;
      if (std::sscanf(value.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                      &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7)
        return value;
      parts.tm_year -= 1900;
      parts.tm_mon -= 1;
      const time_t seconds = timegm(&parts) + (millis >= 500 ? 1 : 0);
      gmtime_r(&seconds, &parts);
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                    parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
      return buffer;
    }
    case ColumnType::kNumeric:
    case ColumnType::kCurrency: return TrimDecimal(value);
    case ColumnType::kText:
    case ColumnType::kMemo: {  // jq writes a NUL character as \0
      if (!ours) return value;
      std::string text;
      for (char c : value) text += c == '\0' ? std::string("\\0") : std::string(1, c);
      return text;
    }
    case ColumnType::kGuid: {  // mdb-reader leaves out the braces
      std::string text = Lower(value);
      std::erase(text, '{');
      std::erase(text, '}');
      return text;
    }
    case ColumnType::kComplex: return "";  // mdb-reader shows the rows it names instead
    default: return Lower(value);
  }
}

// mdb-reader rounds dates to the millisecond, so a time at .500 may have
// rounded either way: a second apart is the same value.
bool DatesWithinASecond(const Column& column, const std::string& a, const std::string& b) {
  if (column.type != ColumnType::kDateTime) return false;
  auto seconds = [](const std::string& text) {
    std::tm parts{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
      return time_t{-1};
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return timegm(&parts);
  };
  const time_t x = seconds(a), y = seconds(b);
  return x != -1 && y != -1 && (x - y == 1 || y - x == 1);
}

TEST(ExportTest, EveryTableMatchesMdbReader) {
  VORNEL_REQUIRE_CORPUS();
  const std::filesystem::path node_dir = VORNEL_NODE_DIR;
  VORNEL_REQUIRE(testing::HaveMdbReader() && testing::HaveProgram("jq"),
                 "node, jq or mdb-reader (npm) not installed");
  testing::TempDir temp;
  size_t tables_compared = 0;
  // The corpus holds an Office-encrypted file of version 4.2; the fixtures
  // one of version 4.4, and the databases with calculated columns.
  std::vector<std::filesystem::path> files = testing::CorpusDatabases();
  for (const char* fixture : {"ace/agile44-encrypted.accdb", "ace/calculated2010.accdb",
                              "ace/calculated-churn2010.accdb"}) {
    const auto path = testing::FixturesDir() / fixture;
    if (std::filesystem::exists(path)) {
      files.push_back(path);
    } else if (testing::InCi()) {
      ADD_FAILURE() << "fixture not found: " << path << " (required under CI)";
    }
  }
  for (const auto& original : files) {
    const std::string path = testing::CopyToTemp(original, temp.path()).string();
    std::string password;
    std::unique_ptr<Database> db;
    const Status open = OpenCorpusDatabase(path, &db, &password);
    ASSERT_TRUE(open.ok()) << open.ToString();
    const auto dump_file = temp.path() / "dump.json";
    const CommandResult dump =
        RunCommand({"sh", "-c", "cd \"$0\" && node dump_tables.mjs dump \"$1\" \"$2\" > \"$3\"",
                    node_dir.string(), path, password, dump_file.string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    for (const TableInfo& info : db->tables()) {
      SCOPED_TRACE(path + " : " + info.name);
      const CommandResult theirs =
          RunCommand({"jq", "-r", "--arg", "t", info.name,
                      "select(.table == $t) | if .unreadable then \"UNREADABLE\" "
                      "else (.columns | @csv), "
                      "(.rows[] | map(if type == \"array\" or type == \"object\" then \"\" else . "
                      "end) | @csv) "
                      "end",
                      dump_file.string()});
      ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
      if (theirs.out.empty() || theirs.out.starts_with("UNREADABLE")) continue;  // its limits
      TableDefinition table;
      ASSERT_TRUE(db->OpenTable(info.name, &table).ok());
      const std::vector<const Column*> columns = table.ColumnsInOrder();
      const CommandResult ours =
          RunCommand({VORNEL_DB_TOOL, "--password", password, "export", path, info.name});
      ASSERT_EQ(ours.exit_code, 0) << ours.err;
      const auto our_rows = testing::ParseCsv(ours.out);
      const auto their_rows = testing::ParseCsv(theirs.out);
      ASSERT_FALSE(their_rows.empty());
      // mdb-reader lists columns in Access's display order: match them by name.
      std::vector<size_t> their_column;
      for (const Column* column : columns) {
        const auto found = std::find(their_rows[0].begin(), their_rows[0].end(), column->name);
        ASSERT_NE(found, their_rows[0].end()) << column->name;
        their_column.push_back(static_cast<size_t>(found - their_rows[0].begin()));
      }
      EXPECT_EQ(our_rows.size(), their_rows.size());
      ExpectSameRows(our_rows, their_rows, columns, their_column, NormaliseForMdbReader,
                     DatesWithinASecond);
      ++tables_compared;
    }
  }
  EXPECT_GT(tables_compared, 100u);
}

}  // namespace
}  // namespace vornel::engine
