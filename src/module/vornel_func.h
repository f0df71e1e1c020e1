// The module VornelFunc: the folder chooser behind "Abrir..." and the run
// totals that the folder scan and the compaction run keep.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace vornel::VornelFunc {

// Opens the desktop's folder chooser, owned by `owner`, with `prompt` as its
// title, showing `start_folder` first (the working folder when empty).
// Returns the chosen folder's path as the chooser gives it, or the empty
// string when the user cancels. Waits until the chooser is closed.
QString BrowseFolder(QWidget* owner, const QString& prompt, const QString& start_folder = {});

// Lets tests answer BrowseFolder without a dialog: while an answer is set,
// BrowseFolder returns what it returns. An empty function restores the dialog.
using BrowseFolderAnswer =
    std::function<QString(QWidget* owner, const QString& prompt, const QString& start_folder)>;
void SetBrowseFolderAnswerForTests(BrowseFolderAnswer answer);

// The totals shown in the window. 64-bit, so folders of more than 32,767
// files and totals past 2 GiB are counted and summed exactly.
struct RunTotals {
  int64_t TotalOriginal = 0;   // bytes of the listed files
  int64_t TotalCompacted = 0;  // bytes of the compacted copies of the last run
  int64_t FileCount = 0;       // number of listed files
};

}  // namespace vornel::VornelFunc
