// What both platforms share of user_files.h.
#include "files/user_files.h"

#include <memory>
#include <span>

namespace vornel::files {

bool ReplaceFile(const std::string& path, std::string_view bytes, FileError* error) {
  std::unique_ptr<NewFile> file;
  // The bytes go to a NewFile first; path itself is not touched until publishing.
  if (!NewFile::Create(path, &file, error)) return false;
  int system_error = 0;
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!WriteAt(file->fd(), 0, data, &system_error))
    return Fail(error, system_error, path, "Não foi possível gravar");
  // Publishing puts the written file under path in one step, as user_files.h promises.
  return file->PublishReplacing(error);
}

}  // namespace vornel::files
