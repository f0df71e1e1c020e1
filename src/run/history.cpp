/*
 * Turns a run's outcomes into history records, writes them and reads them back as JSON lines, and
 * derives growth trends from them. PassTimer wraps a RunObserver so that pass 1's item_selected
 * and item_done calls record each position's start and elapsed seconds. RecordsOf pairs each
 * report entry with its timer slot by index and stamps the run's end time. History::Record appends
 * the lines and warns at most once per object, while Read streams the file back and drops lines
 * that do not parse. Trends groups the records by path and computes growth per day.
 */
#include "run/history.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "files/file_system.h"
#include "files/user_files.h"

namespace vornel::run {
namespace {

using Result = DatabaseOutcome::Result;
using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;

// The database's path from the root, so that runs given the folder in
// different ways ("." and its full path) meet.
std::string Absolute(const std::string& path) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(files::NativePath(path), failed);
  // If the path cannot be made absolute it is kept as given, so the record is still written.
  if (failed) return path;
  // lexically_normal drops '.' and '..' segments, so '/a/./b' and '/a/b' give the same key.
  const std::u8string text = absolute.lexically_normal().u8string();
  return std::string(text.begin(), text.end());
}

// Reads exactly `digits` decimal digits at `at`; a sign, a space or a short field fails, so
// '2026-1-05' is refused.
bool ReadNumber(std::string_view text, size_t at, size_t digits, int* value) {
  if (at + digits > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

const char* ResultKey(const DatabaseOutcome& outcome) {
  // Repair counts only together with compaction; a repaired database with any other result keeps
  // its plain key.
  if (outcome.repaired && outcome.result == Result::kCompacted) return "repaired";
  switch (outcome.result) {
    case Result::kCompacted: return "compacted";
    case Result::kSkipped: return "skipped";
    case Result::kLeftAlone: return "left_alone";
    case Result::kNotReached: return "unchanged";
    case Result::kMissing: return "missing";
    case Result::kWouldCompact: return "would_compact";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

int64_t SizeAfterRun(const DatabaseOutcome& outcome) {
  return outcome.result == Result::kCompacted ? outcome.size_after : outcome.size_before;
}

int64_t Now() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TimeText(int64_t time) {
  // floor, not truncation, keeps times before 1970 on the right day: -1 gives day 1969-12-31 and
  // of_day 86399, which is 23:59:59.
  const sys_days day = std::chrono::floor<days>(std::chrono::sys_seconds(seconds(time)));
  const std::chrono::year_month_day date(day);
  const int64_t of_day = time - std::chrono::sys_seconds(day).time_since_epoch().count();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                static_cast<int>(of_day % 60));
  return text;
}

bool ParseTime(std::string_view text, int64_t* time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The date part is checked first; a text of exactly 10 characters then means midnight, with
  // hour, minute and second left at 0.
  if (!ReadNumber(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ReadNumber(text, 5, 2, &month) || !ReadNumber(text, 8, 2, &day))
    return false;
  if (text.size() != 10) {
    if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text[19] != 'Z' || !ReadNumber(text, 11, 2, &hour) || !ReadNumber(text, 14, 2, &minute) ||
        !ReadNumber(text, 17, 2, &second) || hour > 23 || minute > 59 || second > 59)
      return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects dates such as 2026-02-30 that the digit checks let through. For 'T02:30:07Z',
  // 2*3600+30*60+7 = 9007 seconds are added to midnight.
  if (!date.ok()) return false;
  *time = std::chrono::sys_seconds(sys_days(date)).time_since_epoch().count() + hour * 3600 +
          minute * 60 + second;
  return true;
}

std::string HistoryLine(const HistoryRecord& record) {
  const nlohmann::ordered_json line = {
      {"time", TimeText(record.time)},     {"path", record.path},
      {"size_before", record.size_before}, {"size_after", record.size_after},
      {"result", record.result},           {"seconds", record.seconds}};
  // A name that is not UTF-8 (a Linux file name may be any bytes) keeps its
  // place with U+FFFD for each byte that is not.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseHistoryLine(std::string_view line, HistoryRecord* record) {
  // With exceptions off, bad input yields a discarded value, which is_object rejects, so a torn
  // line only returns false.
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto text = [&](const char* key, std::string* out) {
    const auto found = parsed.find(key);
    if (found == parsed.end() || !found->is_string()) return false;
    *out = found->get<std::string>();
    return true;
  };
  const auto number = [&](const char* key, int64_t* out) {
    const auto found = parsed.find(key);
    // A size written as a float, such as 1.5e7, is refused rather than rounded.
    if (found == parsed.end() || !found->is_number_integer()) return false;
    *out = found->get<int64_t>();
    return true;
  };
  std::string time;
  HistoryRecord read;
  if (!text("time", &time) || !ParseTime(time, &read.time) || !text("path", &read.path) ||
      !number("size_before", &read.size_before) || !number("size_after", &read.size_after) ||
      !text("result", &read.result))
    return false;
  const auto seconds = parsed.find("seconds");
  // seconds is optional and may be any number; without it the record keeps 0.
  if (seconds != parsed.end() && seconds->is_number()) read.seconds = seconds->get<double>();
  *record = std::move(read);
  return true;
}

RunObserver PassTimer::Follow(const RunObserver& observer) {
  // start is taken once per Follow, so every position is timed against the same origin.
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  RunObserver timed = observer;
  timed.item_selected = [this, elapsed, next = observer.item_selected](int pass, int position) {
    // Only pass 1 starts a clock, and a negative position has no slot.
    if (pass == 1 && position >= 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto at = static_cast<size_t>(position);
      if (started_.size() <= at) {
        // Slots grow on demand, with -1 marking a position never started; item_done then leaves
        // its seconds at 0.
        started_.resize(at + 1, -1);
        seconds_.resize(at + 1, 0);
      }
      started_[at] = elapsed();
    }
    // The caller's own hook, if any, runs after the timer's step.
    if (next) next(pass, position);
  };
  timed.item_done = [this, elapsed, next = observer.item_done](int position,
                                                               const DatabaseOutcome& outcome) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto at = static_cast<size_t>(position);
      // item_done is not limited to pass 1; it measures only a position whose start was recorded.
      if (position >= 0 && at < started_.size() && started_[at] >= 0)
        seconds_[at] = elapsed() - started_[at];
    }
    if (next) next(position, outcome);
  };
  return timed;
}

double PassTimer::Seconds(size_t position) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return position < seconds_.size() ? seconds_[position] : 0;
}

std::vector<HistoryRecord> RecordsOf(const RunReport& report, const PassTimer& timer,
                                     int64_t time) {
  std::vector<HistoryRecord> records;
  for (size_t i = 0; i < report.databases.size(); ++i) {
    const DatabaseOutcome& outcome = report.databases[i];
    // These two results produce no record, so a dry run writes nothing for its candidates.
    if (outcome.result == Result::kLeftAlone || outcome.result == Result::kWouldCompact) continue;
    records.push_back({time, Absolute(outcome.path), outcome.size_before, SizeAfterRun(outcome),
                       ResultKey(outcome), std::round(timer.Seconds(i) * 1000) / 1000});
  }
  return records;
}

std::string History::UserFile() {
  const std::string folder = files::UserStateFolder();
  return folder.empty() ? "" : files::JoinPath(folder, "history.jsonl");
}

void History::Record(const std::vector<HistoryRecord>& records, std::string* warning) {
  // With nothing to record, no file is touched and no warning is given.
  if (records.empty()) return;
  std::string lines;
  // All lines go to a single AppendToFile call.
  for (const HistoryRecord& record : records) lines += HistoryLine(record) + "\n";
  files::FileError error;
  bool written = false;
  if (file_.empty()) {
    error.message =
        "Nenhuma pasta para o histórico: defina HOME ou XDG_STATE_HOME (no Windows, "
        "LOCALAPPDATA).";
  } else {
    written = files::AppendToFile(file_, lines, &error);
  }
  // The lock guards only warned_; concurrent Record calls may write at once, but only the first
  // failing one fills `*warning`.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (written || warned_) return;
  warned_ = true;
  *warning = "Aviso: o histórico das execuções não foi gravado (" + error.message +
             ") A compactação não foi afetada; as próximas falhas do histórico não serão "
             "avisadas de novo nesta execução.";
}

bool History::Read(std::vector<HistoryRecord>* records, std::string* trouble) const {
  records->clear();
  // An unnamed or missing file reads as an empty history, not a failure.
  if (file_.empty() || !files::PathExists(file_)) return true;
  std::string pending;
  const auto take = [&](std::string_view line) {
    HistoryRecord record;
    if (ParseHistoryLine(line, &record)) records->push_back(std::move(record));
  };
  files::FileError error;
  const bool read = files::ReadInPieces(
      file_,
      [&](std::string_view piece) {
        pending.append(piece);
        size_t begin = 0;
        // Each complete line is passed to take. What follows the last newline stays in pending for
        // the next piece, so a line split across pieces is joined.
        for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
          take(std::string_view(pending).substr(begin, end - begin));
        pending.erase(0, begin);
      },
      &error);
  if (!read) {
    *trouble = error.message;
    return false;
  }
  // A last line with no newline, such as one cut short by a crash, still gets a parse attempt.
  if (!pending.empty()) take(pending);
  return true;
}

std::vector<Trend> Trends(const std::vector<HistoryRecord>& records, const std::string& folder,
                          int64_t since) {
  // Made absolute to match the absolute paths that RecordsOf stores.
  const std::string under = folder.empty() ? "" : Absolute(folder);
  std::map<std::string, Trend> by_path;
  for (const HistoryRecord& record : records) {
    if (record.time < since) continue;
    if (!under.empty()) {
      const std::string below = files::JoinPath(under, "");
      if (!record.path.starts_with(below) && record.path != under) continue;
    }
    Trend& trend = by_path[record.path];
    trend.path = record.path;
    trend.runs.push_back({record.time, record.size_before, record.size_after, record.result});
  }
  std::vector<Trend> trends;
  for (auto& [path, trend] : by_path) {
    // A stable sort, so runs at equal times keep the file's order.
    std::stable_sort(trend.runs.begin(), trend.runs.end(),
                     [](const Trend::Run& a, const Trend::Run& b) { return a.time < b.time; });
    double grown = 0;
    int64_t elapsed = 0;
    for (size_t i = 1; i < trend.runs.size(); ++i) {
      const Trend::Run& last = trend.runs[i - 1];
      const Trend::Run& next = trend.runs[i];
      // A pair with an unknown size (-1), or with no time between the runs, adds nothing. Example:
      // a run ending at 9,000,000 bytes, followed one day later by a run starting at 9,500,000,
      // adds 500,000 bytes over 86,400 s.
      if (last.size_after < 0 || next.size_before < 0 || next.time <= last.time) continue;
      grown += static_cast<double>(next.size_before - last.size_after);
      elapsed += next.time - last.time;
    }
    if (elapsed > 0) {
      trend.has_growth = true;
      // Total growth over total elapsed time: in the example, 500,000 * 86400 / 86400 = 500,000
      // bytes a day.
      trend.growth_per_day = grown * 86400.0 / static_cast<double>(elapsed);
    }
    trends.push_back(std::move(trend));
  }
  // Trends with growth come first, by descending rate. Two without growth compare equal, so the
  // stable sort keeps the map's path order.
  std::stable_sort(trends.begin(), trends.end(), [](const Trend& a, const Trend& b) {
    if (a.has_growth != b.has_growth) return a.has_growth;
    return a.has_growth && a.growth_per_day > b.growth_per_day;
  });
  return trends;
}

}  // namespace vornel::run
