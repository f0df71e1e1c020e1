/*
 * Renders a run's figures as Prometheus gauges, each with its HELP and TYPE lines, and replaces
 * the metrics file with that text. The last-success gauge is the only value carried across runs. A
 * run that succeeded stamps it with its own end time. A run that did not succeed first reads the
 * file it is about to replace and parses the old value back out with LastSuccessIn, so a string of
 * failures keeps showing when the last good run ended.
 */
#include "run/metrics.h"

#include <cstdio>
#include <sstream>

#include "files/user_files.h"

namespace vornel::run {
namespace {

// Used both to write the gauge and to find it again in the old file, so writer and reader always
// agree on the name.
constexpr char kLastSuccess[] = "vornel_last_success_timestamp_seconds";

// Every metric here is a gauge, and its name appears three times: in its HELP line, in its TYPE
// line and in front of its value.
std::string Metric(const char* name, const char* help, const std::string& value) {
  return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
         value + "\n";
}

std::string Seconds(double seconds) {
  char text[32];
  // Three decimals, so 12.3456 seconds is written as "12.346".
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

}  // namespace

std::string MetricsText(const RunFigures& figures, int64_t now, int64_t last_success) {
  const auto count = [](int64_t value) { return std::to_string(value); };
  std::string text =
      Metric("vornel_databases_compacted", "Bancos de dados compactados pela última execução.",
             count(figures.compacted)) +
      Metric("vornel_databases_skipped",
             "Bancos de dados pulados (deixados como estavam) pela última execução.",
             count(figures.skipped)) +
      Metric("vornel_databases_repaired",
             "Bancos de dados danificados reparados pela última execução.",
             count(figures.repaired)) +
      Metric("vornel_size_before_bytes", "Bytes dos bancos de dados antes da última execução.",
             count(figures.bytes_before)) +
      Metric("vornel_size_after_bytes", "Bytes dos bancos de dados depois da última execução.",
             count(figures.bytes_after)) +
      Metric("vornel_run_duration_seconds", "Duração da última execução.",
             Seconds(figures.seconds)) +
      Metric("vornel_run_success", "1 se a última execução foi até o fim, senão 0.",
             figures.succeeded ? "1" : "0") +
      Metric("vornel_last_run_timestamp_seconds", "Fim da última execução (hora Unix).",
             count(now));
  // A successful run is its own last success; otherwise the time read from the old file is kept.
  const int64_t success = figures.succeeded ? now : last_success;
  // Zero means none is known, and the gauge is then left out rather than written as 0.
  if (success > 0)
    text += Metric(kLastSuccess, "Fim da última execução que foi até o fim (hora Unix).",
                   count(success));
  return text;
}

int64_t LastSuccessIn(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The HELP and TYPE lines start with "#", so only the value line, the name followed by a
    // space, matches.
    if (!line.starts_with(std::string(kLastSuccess) + " ")) continue;
    try {
      // sizeof counts the terminating NUL, so it equals the name's 37 characters plus the space,
      // and the substring starts at the number.
      return std::stoll(line.substr(sizeof kLastSuccess));
    } catch (const std::exception&) {
      // A value that does not parse counts as no known success.
      return 0;
    }
  }
  return 0;
}

bool WriteMetricsFile(const std::string& path, const RunFigures& figures, int64_t now,
                      files::FileError* error) {
  std::string old;
  // Only a run that did not succeed needs the old value; when no file is there, `old` stays empty
  // and LastSuccessIn gives 0.
  if (!figures.succeeded && files::OrdinaryFileExists(path))
    files::ReadInPieces(
        path, [&](std::string_view piece) { old.append(piece); }, nullptr);
  return files::ReplaceFile(path, MetricsText(figures, now, LastSuccessIn(old)), error);
}

}  // namespace vornel::run
