// One folder scan as "Abrir..." makes it (app/folder_scan.h): lists the
// folder's databases, sorts them by name and measures each, then prints how
// many it found and their total size. bench/scan.sh times it against find.
//
//   scan_bench FOLDER [EXTENSION]
#include <cstdio>
#include <string>

#include "app/folder_scan.h"

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "uso: scan_bench PASTA [EXTENSÃO]\n");
    return 1;
  }
  vornel::app::FolderScan scan(argv[1], argc == 3 ? argv[2] : "mdb");
  if (!scan.ListFiles()) {
    std::fprintf(stderr, "%s\n", scan.failure().c_str());
    return 2;
  }
  while (!scan.measured_all()) {
    if (!scan.MeasureNext()) {
      std::fprintf(stderr, "%s\n", scan.failure().c_str());
      return 2;
    }
  }
  std::printf("%zu %lld\n", scan.items().size(), static_cast<long long>(scan.total_original()));
  return 0;
}
