#include "run/renames.h"

namespace vornel::run {

bool Renames::BackUp() {
  files::FileError error;
  for (size_t i = 0; i < items_.size(); ++i) {
    progress_.Select(2, i);
    Item& item = items_[i];
    if (item.left_alone) continue;
    if (files::OrdinaryFileExists(item.backup) && !files::DeleteFile(item.backup, &error)) {
      log_.Fail(RunFailure::Of(
          Told(error,
               "Não foi possível apagar a cópia de segurança anterior '" + item.backup + "'"),
          Step::kBackup));
      return false;
    }
    if (item.final_name == item.path) {
      if (files::MakeLink(item.path, item.backup, &error)) {
        item.linked = true;
        item.stage = Item::Stage::kBackedUp;
        continue;
      }
      if (!files::RefusesLinks(error.system_error)) {
        log_.Fail(RunFailure::Of(Told(error, "Não foi possível criar a cópia de segurança '" +
                                                 item.backup + "' de '" + item.path + "'"),
                                 Step::kBackup));
        return false;
      }
    }
    if (!files::RenameNoReplace(item.path, item.backup, &error)) {
      log_.Fail(RunFailure::Of(Told(error, RenameAttempt(item.path, item.backup)), Step::kBackup));
      return false;
    }
    item.stage = Item::Stage::kBackedUp;
  }
  if (!SyncFolders(&error)) {
    log_.Fail(RunFailure::Of(error, Step::kBackup));
    return false;
  }
  return true;
}

bool Renames::PutInPlace() {
  files::FileError error;
  for (size_t i = 0; i < items_.size(); ++i) {
    progress_.Select(3, i);
    Item& item = items_[i];
    if (item.left_alone) continue;
    if (item.linked) {
      if (files::FingerprintOf(item.path) != item.compacted_from ||
          files::FingerprintOf(item.backup) != item.compacted_from) {
        log_.Fail({ErrorNumber::kDatabaseInUse,
                   "O banco de dados '" + item.path +
                       "' foi alterado ou substituído por outro programa depois de compactado; a "
                       "cópia compactada não traz essa alteração.",
                   item.path, Step::kPutInPlace});
        return false;
      }
      if (!files::RenameReplacing(item.temporary, item.path, &error)) {
        log_.Fail(RunFailure::Of(Told(error, RenameAttempt(item.temporary, item.path)),
                                 Step::kPutInPlace));
        return false;
      }
      item.stage = Item::Stage::kPlaced;
      continue;
    }
    if (!files::RenameNoReplace(item.temporary, item.final_name, &error)) {
      log_.Fail(RunFailure::Of(Told(error, RenameAttempt(item.temporary, item.final_name)),
                               Step::kPutInPlace));
      return false;
    }
    item.stage = Item::Stage::kPlaced;
  }
  return true;
}

bool Renames::SyncFolders(files::FileError* error) const {
  for (const std::string& folder : folders_) {
    if (!files::SyncFolder(folder, error)) {
      *error = Told(*error, "Não foi possível gravar no disco os nomes da pasta '" + folder + "'");
      return false;
    }
  }
  return true;
}

bool Renames::DeleteTemporaries() {
  std::string undeleted;
  int deleted = 0;
  files::FileError error;
  for (Item& item : items_) {
    if (item.stage != Item::Stage::kCopied) continue;
    // A copy someone else removed is as good as deleted.
    if (files::DeleteFile(item.temporary, &error) || error.number == ErrorNumber::kFileNotFound) {
      item.stage = Item::Stage::kListed;
      ++deleted;
    } else {
      undeleted += "\n  " + item.temporary + ": " + files::SystemReason(error.system_error);
    }
  }
  std::string text =
      "Nenhum arquivo foi renomeado; todos os bancos de dados continuam nos seus nomes, sem "
      "alteração.";
  if (deleted > 0 && undeleted.empty())
    text += " As cópias compactadas feitas nesta execução foram apagadas.";
  if (!undeleted.empty()) {
    text +=
        "\nATENÇÃO: estas cópias temporárias não puderam ser apagadas (o Vornel tentará de novo "
        "na próxima execução nesta pasta ou ao abri-la):" +
        undeleted;
  }
  log_.Explain(text);
  return undeleted.empty();
}

bool Renames::RollBack() {
  std::string unchanged, restored, placed, stranded;
  int copies_deleted = 0, copies_kept = 0;
  files::FileError error;
  for (Item& item : items_) {
    if (item.stage == Item::Stage::kPlaced) {
      placed += "\n  " + item.final_name + " (original em " + item.backup + ")";
      continue;
    }
    if (item.stage == Item::Stage::kBackedUp && item.linked) {
      // The database never left its name; its second name goes.
      if (!files::DeleteFile(item.backup, &error)) {
        stranded += "\n  " + item.backup + " (" + files::SystemReason(error.system_error) +
                    "): segundo nome do banco de dados '" + item.path +
                    "', que continua no seu nome";
      }
      item.stage = Item::Stage::kCopied;
      unchanged += "\n  " + item.path;
    } else if (item.stage == Item::Stage::kBackedUp) {
      if (!files::RenameNoReplace(item.backup, item.path, &error)) {
        stranded += "\n  " + item.path + " (" + files::SystemReason(error.system_error) +
                    "): o banco de dados está em '" + item.backup + "'";
        if (files::OrdinaryFileExists(item.temporary)) {
          stranded += " e sua cópia compactada em '" + item.temporary + "'";
          ++copies_kept;
        }
        continue;
      }
      item.stage = Item::Stage::kCopied;
      restored += "\n  " + item.path;
    }
    if (item.stage != Item::Stage::kCopied) continue;
    // A copy someone else removed is as good as deleted.
    if (files::DeleteFile(item.temporary, &error) || error.number == ErrorNumber::kFileNotFound) {
      item.stage = Item::Stage::kListed;
      ++copies_deleted;
    } else {
      stranded += "\n  cópia compactada não apagada: " + item.temporary + " (" +
                  files::SystemReason(error.system_error) + ")";
      ++copies_kept;
    }
  }
  std::vector<std::string> paragraphs;
  if (!unchanged.empty())
    paragraphs.push_back("Estes bancos de dados continuam nos seus nomes, sem alteração:" +
                         unchanged);
  if (!restored.empty()) {
    paragraphs.push_back("Estes bancos de dados foram devolvidos aos seus nomes, sem alteração:" +
                         restored);
  }
  if (!placed.empty()) paragraphs.push_back("Já compactados e no lugar:" + placed);
  if (paragraphs.empty() && stranded.empty())
    paragraphs.push_back("Nenhum banco de dados foi renomeado.");
  // Only what is true on disk: a copy kept beside a database that could not
  // go back to its name is named below.
  if (copies_deleted > 0) {
    paragraphs.push_back(copies_kept == 0
                             ? "As cópias compactadas que não chegaram ao lugar foram apagadas."
                             : "As outras cópias compactadas que não chegaram ao lugar foram "
                               "apagadas.");
  }
  if (!stranded.empty()) {
    paragraphs.push_back("ATENÇÃO, não foi possível desfazer:" + stranded +
                         "\nO diário da execução foi mantido: o Vornel tentará de novo ao abrir "
                         "esta pasta ou na próxima execução.");
  }
  if (!SyncFolders(&error)) paragraphs.push_back("ATENÇÃO: " + error.message);
  std::string text;
  for (const std::string& paragraph : paragraphs) text += (text.empty() ? "" : "\n") + paragraph;
  log_.Explain(text);
  return stranded.empty();
}

}  // namespace vornel::run
