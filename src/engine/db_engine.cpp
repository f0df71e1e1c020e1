#include "engine/db_engine.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace vornel::engine {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The lock file the original engine keeps beside an open database: name.ldb
// for .mdb files, name.laccdb for .accdb files.
std::string LockFilePath(const std::string& source) {
  size_t dot = source.find_last_of('.');
  size_t slash = source.find_last_of('/');
  std::string stem =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash))
          ? source
          : source.substr(0, dot);
  std::string extension = source.size() > stem.size() ? source.substr(stem.size()) : "";
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem + (extension == ".accdb" ? ".laccdb" : ".ldb");
}

Status CheckContract(const std::string& source, const std::string& destination) {
  if (!PathExists(source))
    return Status::IOError(ErrorNumber::kFileNotFound,
                           "O arquivo de origem '" + source + "' não foi encontrado.");
  if (PathExists(destination))
    return Status::InvalidArgument(ErrorNumber::kDatabaseAlreadyExists,
                                   "O arquivo de destino '" + destination +
                                       "' já existe; a cópia compactada não foi gravada.");
  if (PathExists(LockFilePath(source)))
    return Status::IOError(ErrorNumber::kDatabaseInUse,
                           "O banco de dados '" + source +
                               "' está em uso (existe o arquivo de bloqueio '" +
                               LockFilePath(source) + "').");
  return Status::Ok();
}

}  // namespace

Status DBEngine::CompactDatabase(const std::string& source, const std::string& destination,
                                 std::string_view /*locale*/, const CompactOptions& /*options*/,
                                 std::string_view /*password*/) {
  VORNEL_RETURN_IF_ERROR(CheckContract(source, destination));
  return Status::NotSupported("compactação ainda não disponível");
}

Status DBEngine::VerifyCompactedCopy(const std::string& /*source*/, const std::string& /*copy*/,
                                     std::string_view /*password*/) {
  return Status::NotSupported("compactação ainda não disponível");
}

}  // namespace vornel::engine
