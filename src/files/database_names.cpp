#include "files/database_names.h"

#include <filesystem>
#include <system_error>

#include "files/name_order.h"

namespace vornel::files {
namespace {

// Where the extension of `path`'s file name starts (just after its last
// dot), or npos when the name has no dot.
size_t ExtensionStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot + 1;
}

std::string ExtensionOf(const std::string& path) {
  const size_t start = ExtensionStart(path);
  return start == std::string::npos ? std::string() : path.substr(start);
}

}  // namespace

std::string StemOf(const std::string& path) {
  const size_t start = ExtensionStart(path);
  return start == std::string::npos ? path + "." : path.substr(0, start);
}

DatabaseNames NamesOf(const std::string& database, const std::string& run_extension) {
  const std::string stem = StemOf(database);
  return {
      stem + "tmp", stem + "old",
      SameNameIgnoringCase(ExtensionOf(database), run_extension) ? database : stem + run_extension};
}

bool IsBackupOrTemporaryName(const std::string& path) {
  return EndsWithIgnoringCase(path, "old") || EndsWithIgnoringCase(path, "tmp");
}

bool IsCompanionName(const std::string& name) {
  const std::string extension = ExtensionOf(name);
  for (const char* companion : {"tmp", "old", "ldb", "laccdb"}) {
    if (SameNameIgnoringCase(extension, companion)) return true;
  }
  return false;
}

std::string LockFileNameOf(const std::string& database) {
  const bool ace = FoldedName(ExtensionOf(database)).starts_with(U"acc");
  return StemOf(database) + (ace ? "laccdb" : "ldb");
}

std::string FindLockFile(const std::string& database) {
  namespace fs = std::filesystem;
  const std::string usual = LockFileNameOf(database);
  const fs::path usual_path(usual);
  const std::string lock_name = usual_path.filename().string();
  const fs::path folder = usual_path.has_parent_path() ? usual_path.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (SameNameIgnoringCase(it->path().filename().string(), lock_name)) return it->path().string();
  }
  // An unlistable folder may still let the usual name be seen.
  return PathExists(usual) ? usual : std::string();
}

bool CheckNotInUse(const std::string& database, FileError* error) {
  const std::string lock = FindLockFile(database);
  if (lock.empty()) return true;
  if (error) {
    error->number = ErrorNumber::kDatabaseInUse;
    error->system_error = 0;
    error->path = database;
    error->message = "O banco de dados '" + database +
                     "' está em uso por outro programa (existe o arquivo de bloqueio '" + lock +
                     "'). Feche esse programa e tente de novo.";
  }
  return false;
}

}  // namespace vornel::files
