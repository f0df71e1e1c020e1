/*
 * Opens the compaction's spill files and turns their failures into statuses; each failure path, in
 * opening or later use, goes through WithAdvice, which appends advice on TMPDIR to the message.
 */
#include "engine/compact/scratch_file.h"

#include <cerrno>

#include "engine/io/file_status.h"
#include "files/file_system.h"

namespace vornel::engine {
namespace {

Status WithAdvice(files::FileError error) {
  error.message +=
      " A compactação grava ali os arquivos temporários das ordenações: indique em TMPDIR uma "
      "pasta que exista, aceite gravação e tenha espaço livre.";
  return FileStatus(error);
}

}  // namespace

Status OpenScratchFile(ScratchFile* file) {
  int fd = -1;
  files::FileError error;
  if (!files::CreateScratchFile(&fd, &error)) return WithAdvice(error);
  // On success the stream takes over the descriptor, so the stream's closer (fclose) closes both.
  file->reset(fdopen(fd, "w+b"));
  if (!*file) {
    // No stream left sets no errno on Windows.
    const int open_error = errno != 0 ? errno : EMFILE;
    // A failed fdopen leaves the descriptor open and unowned, so it is closed here or it would
    // leak.
    files::CloseFile(fd);
    return WithAdvice(
        files::SystemFailure(open_error, files::ScratchFolder(),
                             "Não foi possível abrir um arquivo temporário na pasta"));
  }
  return Status::Ok();
}

Status ScratchFileFailure(int system_error, const std::string& contents) {
  return WithAdvice(files::SystemFailure(system_error, files::ScratchFolder(),
                                         "Falha no arquivo temporário " + contents + " na pasta"));
}

}  // namespace vornel::engine
