// What a window does for the session (session.h): it draws what it is told,
// asks the user what it is asked, and lends its thread to a run's worker.
// Every call comes on the window's thread but Post(), which any thread calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/compaction_run.h"

namespace vornel::app {

// A box titled "Vornel" with OK only. `detail`, when given, shows in smaller
// type below `text`; `details`, when given, behind "Mostrar detalhes...".
struct Message {
  explicit Message(std::string text, std::string detail = {}, std::string details = {})
      : text(std::move(text)), detail(std::move(detail)), details(std::move(details)) {}
  std::string text;
  std::string detail;
  std::string details;
};

// The same box asking a question with two answers (Esc answers `no`).
struct Question {
  explicit Question(std::string text, std::string question, std::string yes, std::string no,
                    std::string details = {})
      : text(std::move(text)),
        question(std::move(question)),
        yes(std::move(yes)),
        no(std::move(no)),
        details(std::move(details)) {}
  std::string text;
  std::string question;
  std::string yes;
  std::string no;
  std::string details;
};

// The captions below and above the list.
enum class Caption { kFileCount, kOriginalBytes, kCompactedBytes };

class WindowView {
 public:
  virtual ~WindowView() = default;

  // The folder chooser titled `prompt`, opening at `start_folder` (the
  // working folder when empty); the empty string when the user cancels.
  virtual std::string ChooseFolder(const std::string& prompt, const std::string& start_folder) = 0;
  // The list shows `paths`, in order, and nothing else.
  virtual void ShowList(const std::vector<std::string>& paths) = 0;
  virtual void SelectRow(int row) = 0;
  virtual void ShowCaption(Caption caption, const std::string& text) = 0;
  // The bar: full at `max` (0: an empty bar, never a busy one), standing at
  // `value`, which need not be whole.
  virtual void SetBarMax(int64_t max) = 0;
  virtual void SetBarValue(double value) = 0;

  virtual void ShowMessage(const Message& message) = 0;
  // True when `yes` was pressed.
  virtual bool AskQuestion(const Question& question) = 0;
  // The masked password box: `prompt`, the box kTryOnOthersText, OK and
  // kSkipButton (app/texts.h). Nothing typed stays in the box once closed.
  virtual run::PasswordAnswer AskPassword(const std::string& prompt) = 0;
  virtual void CloseWindow() = 0;

  // Any thread: runs `task` on the window's thread soon, tasks in the order
  // posted, also while a box is open there.
  virtual void Post(std::function<void()> task) = 0;
  // Keeps the window alive while a run works on its worker thread: painting,
  // taking no input but "Fechar" (and its close box), calling `tick` every
  // tenth of a second, until EndWait() is called.
  virtual void WaitForRun(const std::function<void()>& tick) = 0;
  virtual void EndWait() = 0;
};

}  // namespace vornel::app
