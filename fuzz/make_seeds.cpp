// Writes the structure fuzzers' seeds from real databases: each one's
// structures (page 0, table definitions, data pages, index pages, long
// values, usage maps, property blobs, the Office encryption record) laid out
// as structure_input.h reads them, one folder per fuzzer.
//
//   make_seeds OUT_FOLDER DATABASE...
//
// A database that does not open with no password nor with "password" (the
// corpus's protected files) gives its page 0 seeds only. The journal
// fuzzer's seeds are journals of a run over all of them, as the run writes
// them (two records) and as an earlier version did.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/crypto/office_encryption.h"
#include "engine/format/header_page.h"
#include "engine/format/index_node.h"
#include "engine/read/database.h"
#include "run/journal.h"
#include "structure_input.h"
#include "work_folder.h"

namespace {

using namespace vornel::engine;
using vornel::fuzz::StructureInputWriter;
namespace fs = std::filesystem;

// Seeds of one kind taken from one database: enough to reach each parser's
// branches, few enough to keep the run's start short.
constexpr size_t kSeedsPerKind = 12;
// Long values spread over more pages than this are left out.
constexpr size_t kMaxLongValuePages = 8;
// A reference map's pages beyond these are left out of its seed.
constexpr size_t kMaxMapPages = 4;
// Rows of a table looked at for long values.
constexpr size_t kRowsForLongValues = 64;

class SeedFolder {
 public:
  SeedFolder(fs::path root, std::string database)
      : root_(std::move(root)), database_(std::move(database)) {}

  void Write(const std::string& fuzzer, std::span<const uint8_t> bytes) {
    size_t& written = counts_[fuzzer];
    if (written >= kSeedsPerKind) return;
    const fs::path folder = root_ / fuzzer;
    fs::create_directories(folder);
    std::ofstream out(folder / (database_ + "-" + std::to_string(written++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  bool Full(const std::string& fuzzer) { return counts_[fuzzer] >= kSeedsPerKind; }

 private:
  fs::path root_;
  std::string database_;
  std::map<std::string, size_t> counts_;
};

// Page `number` as read, empty when it does not read.
std::vector<uint8_t> Page(const PageSource& pages, uint32_t number) {
  std::vector<uint8_t> bytes;
  if (!pages.ReadPage(number, &bytes).ok()) bytes.clear();
  return bytes;
}

// Page 0, and the Office encryption record and agile descriptor it holds.
void WriteHeaderSeeds(const std::string& path, SeedFolder* seeds) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> page(kJet4Format.page_size);
  file.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
  page.resize(static_cast<size_t>(file.gcount()));
  DatabaseHeader header;
  if (!ParseHeaderPage(page, path, &header).ok()) return;
  page.resize(std::min<size_t>(page.size(), header.page_size));
  seeds->Write("header_page_fuzzer", page);
  if (!header.office_encrypted || page.size() <= kOfficeRecordOffset) return;
  const auto record_field = std::span(page).subspan(kOfficeRecordOffset);
  seeds->Write("encryption_header_fuzzer", record_field);
  // The length, then major 4, minor 4 and the reserved field: then the XML
  // descriptor to the record's end.
  constexpr size_t kDescriptor = 2 + 8;
  const size_t record_end =
      std::min<size_t>(2 + (record_field[0] | record_field[1] << 8), record_field.size());
  if (record_end > kDescriptor && record_field[2] == 4 && record_field[4] == 4)
    seeds->Write("agile_descriptor_fuzzer",
                 record_field.subspan(kDescriptor, record_end - kDescriptor));
}

void WriteTableSeeds(const Database& db, const TableDefinition& table, SeedFolder* seeds) {
  const PageSource& pages = db.pages();
  const JetVersion version = db.header().version;
  StructureInputWriter definition(version);
  definition.Bytes(table.stream);
  seeds->Write("table_definition_fuzzer", definition.bytes());

  UsageMap map;
  if (ReadUsageMap(pages, table.owned_map, &map).ok()) {
    StructureInputWriter map_input(version);
    map_input.U32(table.owned_map.ToU32());
    bool fits = map_input.Page(1, Page(pages, 1)) &&
                map_input.Page(table.owned_map.page, Page(pages, table.owned_map.page));
    for (size_t i = 0; i < map.map_pages.size() && i < kMaxMapPages; ++i)
      fits = fits && map_input.Page(map.map_pages[i], Page(pages, map.map_pages[i]));
    if (fits) seeds->Write("usage_map_fuzzer", map_input.bytes());
    if (!map.pages.empty()) {
      StructureInputWriter row_input(version);
      if (row_input.Part(table.stream)) {
        row_input.Bytes(Page(pages, map.pages.front()));
        seeds->Write("data_row_fuzzer", row_input.bytes());
      }
    }
  }

  for (const RealIndex& index : table.real_indexes) {
    IndexPage root;
    if (!IndexPage::Read(pages, index.first_page, &root).ok()) continue;
    std::vector<uint32_t> index_pages{index.first_page};
    if (!root.is_leaf() && root.entry_count() > 0) index_pages.push_back(root.child_page(0));
    for (const uint32_t number : index_pages)
      seeds->Write("index_node_fuzzer",
                   StructureInputWriter(version).Bytes(Page(pages, number)).bytes());
  }

  if (seeds->Full("long_value_fuzzer")) return;
  RowCursor cursor(db, table);
  for (size_t rows = 0; rows < kRowsForLongValues && cursor.Next(); ++rows) {
    for (const Column& column : table.columns) {
      FieldBytes field;
      LongValueRef ref;
      if (!column.long_value() || !cursor.Field(column, &field).ok() || field.null ||
          !ParseLongValueRef(field.bytes, db.path(), &ref).ok() ||
          ref.kind == LongValueKind::kInline)
        continue;
      std::vector<uint8_t> value;
      std::vector<RowPointer> chain;
      if (!ReadLongValue(pages, ref, &value, &chain).ok()) continue;
      std::set<uint32_t> chain_pages;
      for (const RowPointer& row : chain) chain_pages.insert(row.page);
      if (chain_pages.size() > kMaxLongValuePages) continue;
      StructureInputWriter input(version);
      bool fits = input.Part(field.bytes);
      for (const uint32_t number : chain_pages)
        fits = fits && input.Page(number, Page(pages, number));
      if (fits) seeds->Write("long_value_fuzzer", input.bytes());
    }
  }
}

void WritePropertySeeds(const Database& db, SeedFolder* seeds) {
  TableDefinition catalog;
  if (!db.OpenTable(kCatalogPage, &catalog).ok()) return;
  const Column* properties = catalog.FindColumn("LvProp");
  if (!properties) return;
  RowCursor cursor(db, catalog);
  while (cursor.Next() && !seeds->Full("property_blob_fuzzer")) {
    FieldBytes field;
    Value value;
    if (!cursor.Field(*properties, &field).ok() ||
        !db.DecodeField(*properties, field, &value).ok() || value.null || value.bytes.empty())
      continue;
    StructureInputWriter input(db.header().version);
    input.U16(db.header().code_page).Bytes(value.bytes);
    seeds->Write("property_blob_fuzzer", input.bytes());
  }
}

// A run's journal over `databases`: the record of pass 1, then the one of
// the renames (each copy's size and SHA-256 those of the database itself).
void WriteJournalSeeds(const std::vector<std::string>& databases, const fs::path& root) {
  using namespace vornel::run;
  JournalRecord compacting, renaming;
  renaming.phase = JournalPhase::kRenaming;
  for (const std::string& path : databases) {
    const std::string name = fs::path(path).filename().string();
    const std::string stem = fs::path(path).stem().string();
    JournalEntry entry{name, stem + ".old", stem + ".tmp", stem + ".mdb", -1, "", {}};
    compacting.entries.push_back(entry);
    vornel::files::FileError error;
    if (ChecksumOfFile(path, &entry.copy_size, &entry.copy_checksum, &error))
      entry.original = vornel::files::FingerprintOf(path);
    renaming.entries.push_back(entry);
  }
  vornel::fuzz::WorkFolder folder;
  std::unique_ptr<Journal> journal;
  vornel::files::FileError error;
  if (!Journal::Start(folder.path(), compacting, &journal, &error)) return;
  const auto text = [&] {
    std::ifstream in(JournalPath(folder.path()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = text();
  journal->Append(renaming, &error);
  const std::string both = text();
  journal->Finish(nullptr);
  // An earlier version's record: no length, its end found by its end line.
  const size_t header_end = first.find('\n');
  const size_t body_end = first.rfind("end ");
  const std::string old_body =
      "vornel journal 1 compacting" + first.substr(header_end, body_end - header_end);
  const fs::path old_path = fs::path(folder.path()) / "earlier";
  std::ofstream(old_path, std::ios::binary) << old_body;
  int64_t size = 0;
  std::string sha;
  ChecksumOfFile(old_path.string(), &size, &sha, &error);
  fs::remove(old_path);
  const fs::path out = root / "journal_fuzzer";
  fs::create_directories(out);
  std::ofstream(out / "journal-both", std::ios::binary) << both;
  std::ofstream(out / "journal-first", std::ios::binary) << first;
  std::ofstream(out / "journal-earlier-version", std::ios::binary)
      << old_body << "end " << sha << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: make_seeds PASTA_DE_SAIDA BANCO...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    SeedFolder seeds(argv[1], fs::path(path).parent_path().filename().string() + "-" +
                                  fs::path(path).filename().string());
    WriteHeaderSeeds(path, &seeds);
    std::unique_ptr<Database> db;
    if (!Database::Open(path, "", &db).ok() && !Database::Open(path, "password", &db).ok())
      continue;
    for (const TableInfo& info : db->tables()) {
      TableDefinition table;
      if (db->OpenTable(info.id, &table).ok()) WriteTableSeeds(*db, table, &seeds);
    }
    WritePropertySeeds(*db, &seeds);
  }
  WriteJournalSeeds({argv + 2, argv + argc}, argv[1]);
  return 0;
}
