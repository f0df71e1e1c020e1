#include "run/swap.h"

namespace vornel::run {

AfterSwap JudgeSwap(const SwapNames& names) {
  if (names.original.size < 0) return {};
  const files::Fingerprint at_temporary = files::FingerprintOf(names.temporary);
  // Only a swap that exchanged names leaves something at the temporary name,
  // and only when the copy took the database's own name.
  if (names.final_name == names.database && at_temporary.size >= 0 &&
      !at_temporary.SameFileAs(names.original)) {
    return {AfterSwap::Kind::kReplaced, names.temporary};
  }
  for (const std::string& name : {names.backup, names.temporary}) {
    const files::Fingerprint print = files::FingerprintOf(name);
    if (!print.SameFileAs(names.original)) continue;
    if (print.NotWrittenSince(names.original)) return {};
    return {AfterSwap::Kind::kOriginalWritten, name};
  }
  return {};  // the original is under neither name: nothing of it to put back
}

bool PutBack(const SwapNames& names, const AfterSwap& judged, files::FileError* error) {
  files::FileError unused;
  if (!error) error = &unused;
  if (names.final_name == names.database) {
    if (!files::RenameReplacing(judged.holder, names.database, error)) return false;
  } else {
    if (!files::DeleteFile(names.final_name, error) && error->number != ErrorNumber::kFileNotFound)
      return false;
    if (!files::RenameNoReplace(judged.holder, names.database, error)) return false;
  }
  for (const std::string& name : {names.backup, names.temporary}) {
    bool removed = false;
    if (!files::RemoveSecondName(name, names.database, &removed, error)) return false;
  }
  return true;
}

}  // namespace vornel::run
