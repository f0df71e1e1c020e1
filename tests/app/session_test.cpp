// The session behind the window's buttons, driven through a plain window that
// records what it is told and answers what it is asked: real folders, real
// runs on the session's worker thread, the window's thread served by a queue.
#include "app/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "corpus.h"
#include "file_bytes.h"

namespace vornel::app {
namespace {

namespace fs = std::filesystem;
using vornel::testing::CorpusDir;
using vornel::testing::FolderBytes;
using vornel::testing::TempDir;

// Stands in for the real window: each call is recorded in a public field, and Post and WaitForRun
// act as the window thread's queue. The thread that calls WaitForRun runs each posted task and,
// after every 100 ms with nothing posted, calls tick, until EndWait is called.
class RecordingWindow : public WindowView {
 public:
  // Answers to the questions and password boxes, and what to do when a row
  // is selected during a run.
  std::string folder;
  bool answer_yes = false;
  std::string password;
  // Called only while WaitForRun is looping, so rows selected by OpenFolder outside a run never
  // reach it.
  std::function<void(int row)> on_run_row;

  std::vector<std::string> start_folders;
  std::vector<std::string> list;
  std::vector<int> rows;
  std::map<Caption, std::string> captions;
  int64_t bar_max = 0;
  // Starts at -1 so a test can tell a call that set 0 from no call at all.
  double bar_value = -1;
  std::vector<Message> messages;
  std::vector<Question> questions;
  std::vector<std::string> prompts;
  // Only ever and-ed, so a single password box asked off the thread that built this window leaves
  // it false.
  bool asked_on_window_thread = true;
  bool closed = false;

  std::string ChooseFolder(const std::string& prompt, const std::string& start) override {
    EXPECT_EQ(prompt, kFolderPrompt);
    start_folders.push_back(start);
    return folder;
  }
  void ShowList(const std::vector<std::string>& paths) override { list = paths; }
  void SelectRow(int row) override {
    rows.push_back(row);
    // waiting_ is set only inside WaitForRun, so on_run_row fires only for rows selected while a
    // run is being waited on.
    if (waiting_ && on_run_row) on_run_row(row);
  }
  void ShowCaption(Caption caption, const std::string& text) override { captions[caption] = text; }
  void SetBarMax(int64_t max) override { bar_max = max; }
  void SetBarValue(double value) override { bar_value = value; }
  void ShowMessage(const Message& message) override { messages.push_back(message); }
  bool AskQuestion(const Question& question) override {
    questions.push_back(question);
    return answer_yes;
  }
  run::PasswordAnswer AskPassword(const std::string& prompt) override {
    asked_on_window_thread &= std::this_thread::get_id() == window_thread_;
    prompts.push_back(prompt);
    return {true, password, false};
  }
  void CloseWindow() override { closed = true; }

  void Post(std::function<void()> task) override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_one();
  }
  void WaitForRun(const std::function<void()>& tick) override {
    waiting_ = true;
    // Reset on entry, so an EndWait left over from an earlier run does not end this wait at once.
    for (ending_ = false; !ending_;) {
      std::unique_lock lock(mutex_);
      // The predicate makes a spurious wakeup wait on, and wait_for returns false only when 100 ms
      // pass with the queue still empty.
      if (!posted_.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return !tasks_.empty(); })) {
        // The lock is released before tick() and task() run, so the worker can Post meanwhile and
        // a task that posts does not block on mutex_.
        lock.unlock();
        tick();
        continue;
      }
      // Tasks run one at a time, in the order they were posted.
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    waiting_ = false;
  }
  // Only flags the end: the loop notices it once the task or tick that called EndWait has
  // returned.
  void EndWait() override { ending_ = true; }

 private:
  const std::thread::id window_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  bool waiting_ = false;
  bool ending_ = false;
};

TEST(Session, OpenFolderListsMeasuresAndShowsTheTotals) {
  TempDir dir;
  vornel::testing::WriteFile(dir.path() / "b.mdb", std::string(2000, 'x'));
  vornel::testing::WriteFile(dir.path() / "A.MDB", std::string(1000, 'x'));
  RecordingWindow window;
  Session session(&window);
  window.folder = dir.path().string();
  // The spaces around " MDB " are trimmed and the extension matches both "b.mdb" and "A.MDB", so
  // both files are listed.
  session.OpenFolder(" MDB ");

  EXPECT_EQ(window.list, (std::vector<std::string>{(dir.path() / "A.MDB").string(),
                                                   (dir.path() / "b.mdb").string()}));
  // One row is selected for each file as it is measured, in list order.
  EXPECT_EQ(window.rows, (std::vector<int>{0, 1}));
  EXPECT_EQ(window.captions,
            (std::map<Caption, std::string>{{Caption::kFileCount, "2 arquivos."},
                                            {Caption::kOriginalBytes, "3.000 bytes originais."},
                                            {Caption::kCompactedBytes, " bytes compactados."}}));
  // The bar's maximum is the number of listed files.
  EXPECT_EQ(window.bar_max, 2);
  EXPECT_EQ(session.totals().TotalOriginal, 3000);
  EXPECT_TRUE(window.messages.empty());

  // A cancelled chooser opens where the user chose last and lists nothing.
  window.folder.clear();
  session.OpenFolder("MDB");
  // The first chooser opened at "" because nothing had been chosen yet; the second opened at the
  // folder chosen the first time.
  EXPECT_EQ(window.start_folders, (std::vector<std::string>{"", dir.path().string()}));
  EXPECT_TRUE(window.list.empty());
  EXPECT_EQ(session.totals().FileCount, 0);
  EXPECT_EQ(window.captions[Caption::kFileCount], "0 arquivos.");
}

// A protected database asks for its password on the window's thread while
// the worker waits; the run ends with its message and the bar empty.
TEST(Session, CompactsOnAWorkerAskingForPasswordsOnTheWindowsThread) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  fs::copy_file(CorpusDir() / "jet4/password2003.mdb", dir.path() / "a.mdb");
  fs::copy_file(CorpusDir() / "jet4/dates.mdb", dir.path() / "b.mdb");
  RecordingWindow window;
  Session session(&window);
  window.folder = dir.path().string();
  window.password = "password";
  session.OpenFolder("mdb");
  // Cleared so that only the rows the run selects are checked at 435.
  window.rows.clear();
  session.CompactListed("mdb");

  // Only list[0], the protected copy, asks for a password; the plain database asks for none.
  EXPECT_EQ(window.prompts, (std::vector<std::string>{PasswordPrompt(window.list[0], false)}));
  EXPECT_TRUE(window.asked_on_window_thread);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, kRunDoneText);
  EXPECT_FALSE(window.rows.empty());
  EXPECT_EQ(window.bar_value, 0);
  const auto after = static_cast<int64_t>(fs::file_size(dir.path() / "a.mdb") +
                                          fs::file_size(dir.path() / "b.mdb"));
  // The compacted total must equal the two files' sizes on disk after the run.
  EXPECT_EQ(session.totals().TotalCompacted, after);
  EXPECT_EQ(window.captions[Caption::kCompactedBytes], CompactedBytesCaption(after));
  EXPECT_FALSE(window.closed);
}

// "Fechar" while the run copies: "Parar" stops it, every database stays as
// it was, and the window is closed once the run has ended.
TEST(Session, StoppingWhenTheWindowWouldCloseLeavesEveryDatabaseAsItWas) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  for (const char* name : {"a.mdb", "b.mdb"})
    fs::copy_file(CorpusDir() / "jet4/churn2003.mdb", dir.path() / name);
  RecordingWindow window;
  Session session(&window);
  window.folder = dir.path().string();
  session.OpenFolder("mdb");
  const auto before = FolderBytes(dir.path());

  // Yes is the "Parar" button (checked at 462), so answering yes stops the run.
  window.answer_yes = true;
  // MayClose is tried on every row the run selects; it must refuse each time while the run is
  // working.
  window.on_run_row = [&](int) { EXPECT_FALSE(session.MayClose()); };
  session.CompactListed("mdb");

  ASSERT_EQ(window.questions.size(), 1u) << "asked once, however often the window would close";
  EXPECT_EQ(window.questions[0].yes, kStopButton);
  EXPECT_EQ(window.questions[0].no, kGoOnButton);
  ASSERT_EQ(window.messages.size(), 1u);
  // rfind(text, 0) == 0 checks that the message begins with that text; more may follow.
  EXPECT_EQ(window.messages[0].text.rfind("A compactação foi interrompida a pedido do usuário.", 0),
            0u)
      << window.messages[0].text;
  EXPECT_TRUE(window.closed);
  // Each database is checked through FolderBytes against what that function returned before the
  // run.
  EXPECT_EQ(FolderBytes(dir.path()), before);
  EXPECT_TRUE(session.MayClose()) << "no run works any more";
}

}  // namespace
}  // namespace vornel::app
