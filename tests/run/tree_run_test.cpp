// vornel-db compact-folder --recursive over real trees: nested folders, one
// left out by --exclude, one that cannot be read (strace fails its opening),
// a symbolic link loop and a mounted file system, with and without
// --follow; the metrics file read back by the Prometheus client's own parser;
// and a run killed in its third folder, after which the next run recovers
// that folder and every database stands under its name.
#include <sys/mount.h>

#include <fstream>

#include "crash_folder.h"
#include "linux_support.h"

namespace vornel::testing {
namespace {

const std::string kTool = VORNEL_DB_TOOL;

std::string Tree(const fs::path& root, const std::string& options) {
  return kTool + " compact-folder --recursive " + ShellQuote(root.string()) + " " + options;
}

// name -> value of every sample in the Prometheus text file, as the Python
// client's parser reads it (Debian's python3, where its package installs it).
std::map<std::string, double> ParsedMetrics(const fs::path& file) {
  const std::string script =
      "import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
      "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
      "  for sample in family.samples: print(sample.name, sample.value)\n";
  const CommandResult result = RunCommand({"/usr/bin/python3", "-c", script, file.string()});
  EXPECT_EQ(0, result.exit_code) << result.err;
  std::map<std::string, double> metrics;
  std::istringstream lines(result.out);
  for (std::string name; lines >> name;) lines >> metrics[name];
  return metrics;
}

bool HavePrometheusParser() {
  return RunCommand({"/usr/bin/python3", "-c", "import prometheus_client.parser"}).exit_code == 0;
}

TEST(TreeRunTest, NestedFoldersLinksMountsAndAnUnreadableFolder) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  VORNEL_REQUIRE(HavePrometheusParser(), "python3-prometheus-client is not installed");
  TempDir dir;
  const fs::path root = dir.path() / "árvore";
  for (const char* folder : {"a/b", "Arquivo-morto", "fechada", "montada"})
    fs::create_directories(root / folder);
  const std::map<std::string, std::string> databases = {{"x.mdb", "jet4/dates.mdb"},
                                                        {"a/y.mdb", "jet3/test97.mdb"},
                                                        {"a/b/z.mdb", "jet4/empty2000.mdb"},
                                                        {"Arquivo-morto/old.mdb", "jet4/dates.mdb"},
                                                        {"fechada/w.mdb", "jet4/dates.mdb"}};
  for (const auto& [name, corpus] : databases) fs::copy_file(CorpusDir() / corpus, root / name);
  fs::create_directory_symlink("..", root / "a" / "laço");
  // A file system of its own, as a share mounted below the tree would be.
  const bool mounted = mount("tmpfs", (root / "montada").c_str(), "tmpfs", 0, "size=4m") == 0;
  if (mounted) fs::copy_file(CorpusDir() / "jet4/dates.mdb", root / "montada" / "m.mdb");
  const fs::path metrics = dir.path() / "vornel.prom";
  const std::string unreadable = "-P " + ShellQuote((root / "fechada").string()) +
                                 " -e trace=openat -e inject=openat:error=EACCES";

  const Outcome first = RunUnder(unreadable, Tree(root,
                                                  "--exclude 'arquivo-*' --exclude "
                                                  "'Arquivo-*' --json --metrics " +
                                                      ShellQuote(metrics.string())));
  EXPECT_EQ(2, first.exit_status) << first.output;  // a folder could not be read
  for (const char* told : {"\"unreadable\": [{\"path\": ", "fechada", "laço", "Arquivo-morto",
                           "--exclude 'Arquivo-*'"})
    EXPECT_NE(std::string::npos, first.output.find(told)) << told << "\n" << first.output;
  if (mounted) {
    EXPECT_NE(std::string::npos, first.output.find("ponto de montagem")) << first.output;
  }
  for (const char* compacted : {"x.mdb", "a/y.mdb", "a/b/z.mdb"})
    ExpectCompactedCopy(CorpusDir() / databases.at(compacted), root / compacted);
  for (const char* untouched : {"Arquivo-morto/old.mdb", "fechada/w.mdb"})
    EXPECT_EQ(ReadFile(CorpusDir() / databases.at(untouched)), ReadFile(root / untouched))
        << untouched;
  if (mounted) {
    EXPECT_EQ(ReadFile(CorpusDir() / "jet4/dates.mdb"), ReadFile(root / "montada/m.mdb"));
  }
  std::map<std::string, double> figures = ParsedMetrics(metrics);
  EXPECT_EQ(3, figures["vornel_databases_compacted"]);
  EXPECT_EQ(0, figures["vornel_databases_skipped"]);
  EXPECT_EQ(0, figures["vornel_run_success"]);
  EXPECT_EQ(0u, figures.count("vornel_last_success_timestamp_seconds"));
  EXPECT_GT(figures["vornel_size_before_bytes"], figures["vornel_size_after_bytes"]);

  // --follow crosses the mount, and enters the loop's target only once.
  const Outcome followed =
      RunUnder("", Tree(root, "--follow --metrics " + ShellQuote(metrics.string())));
  EXPECT_EQ(0, followed.exit_status) << followed.output;
  EXPECT_NE(std::string::npos, followed.output.find("laço de links")) << followed.output;
  if (mounted) {
    ExpectCompactedCopy(CorpusDir() / "jet4/dates.mdb", root / "montada/m.mdb");
    umount2((root / "montada").c_str(), MNT_DETACH);
  }
  figures = ParsedMetrics(metrics);
  EXPECT_EQ(1, figures["vornel_run_success"]);
  EXPECT_EQ(figures["vornel_last_run_timestamp_seconds"],
            figures["vornel_last_success_timestamp_seconds"]);
  EXPECT_EQ(mounted ? 6 : 5, figures["vornel_databases_compacted"]);
}

// Killed at the third folder's first rename; the next run finishes or undoes
// it there and compacts the rest: no database is missing from its name.
TEST(TreeRunTest, KilledInTheThirdFolderEveryFolderRecovers) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE_STRACE();
  TempDir dir;
  const fs::path root = dir.path() / "raiz";
  const std::map<std::string, std::string> databases = {{"a/1.mdb", "jet4/dates.mdb"},
                                                        {"b/2.mdb", "jet3/test97.mdb"},
                                                        {"c/3.mdb", "jet4/dates.mdb"},
                                                        {"c/4.mdb", "jet4/empty2000.mdb"}};
  for (const auto& [name, corpus] : databases) {
    fs::create_directories((root / name).parent_path());
    fs::copy_file(CorpusDir() / corpus, root / name);
  }
  const Outcome killed = RunUnder("-P " + ShellQuote((root / "c/3.mdb").string()) +
                                      " -e trace=link,linkat,rename,renameat,renameat2 -e "
                                      "inject=link,linkat,rename,renameat,renameat2:signal=KILL",
                                  Tree(root, ""));
  EXPECT_EQ(-1, killed.exit_status) << killed.output;
  EXPECT_TRUE(fs::exists(root / "c/.vornel-journal")) << killed.output;
  for (const char* done : {"a/1.mdb", "b/2.mdb"})
    ExpectCompactedCopy(CorpusDir() / databases.at(done), root / done);

  const Outcome again = RunUnder("", Tree(root, ""));
  EXPECT_EQ(0, again.exit_status) << again.output;
  EXPECT_FALSE(fs::exists(root / "c/.vornel-journal"));
  for (const auto& [name, corpus] : databases)
    ExpectCompactedCopy(CorpusDir() / corpus, root / name);
}

}  // namespace
}  // namespace vornel::testing
