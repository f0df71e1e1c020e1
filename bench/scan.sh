#!/bin/bash
# The folder scan behind "Abrir..." (app/folder_scan.h: list, sort by name,
# measure each database) against `find DIR -maxdepth 1` (and `ls -f` for
# reference) over a folder of 100,000 files, 1 % of them databases, made
# here in a temporary folder. Each program runs RUNS times in turn (after one
# run of each to warm the caches), as a whole process, and the medians and
# the ratio scan ÷ find are printed (goal: at most 3).
#
#   bench/scan.sh [SCAN_BENCH] [RUNS]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
scan=${1:-$here/build/bench/scan_bench}
runs=${2:-11}
files=${VORNEL_SCAN_FILES:-100000}
[ -x "$scan" ] || { echo "scan_bench not found at $scan (build the target scan_bench)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-scan-XXXXXX")
trap 'rm -rf "$work"' EXIT
folder=$work/pasta

# 1 % databases of one page each (every fifth one's extension in capitals),
# the rest other files, created in a shuffled order so that the directory
# does not hand them out sorted.
mkdir "$folder"
databases=$((files / 100))
seq 1 "$databases" |
  awk '{ printf "Cliente %05d %s.%s\n", ($1 * 7919) % 100000, ($1 % 3 ? "b" : "A"), ($1 % 5 ? "mdb" : "MDB") }' \
  > "$work/databases"
seq 1 $((files - databases)) |
  awk '{ e = ($1 % 4 == 0) ? "txt" : ($1 % 4 == 1) ? "pdf" : ($1 % 4 == 2) ? "mdb.bak" : "xls"; printf "doc %06d.%s\n", ($1 * 7919) % 1000000, e }' \
  > "$work/others"
cat "$work/databases" "$work/others" | shuf --random-source=<(yes) |
  (cd "$folder" && tr '\n' '\0' | xargs -0 touch)
(cd "$folder" && tr '\n' '\0' < "$work/databases" | xargs -0 truncate -s 4096)
made=$(find "$folder" -maxdepth 1 -type f | wc -l)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "folder: $made files, $("$scan" "$folder") (databases found, bytes)"

# Median wall time of `"$@"` in milliseconds, output discarded.
median_ms() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'
}

"$scan" "$folder" > /dev/null; find "$folder" -maxdepth 1 > /dev/null; ls -f "$folder" > /dev/null
scan_ms=$(median_ms "$scan" "$folder")
find_ms=$(median_ms find "$folder" -maxdepth 1)
ls_ms=$(median_ms ls -f "$folder")
echo "folder scan: $scan_ms ms; find -maxdepth 1: $find_ms ms; ls -f: $ls_ms ms (medians of $runs)"
awk -v s="$scan_ms" -v f="$find_ms" -v l="$ls_ms" \
  'BEGIN { printf "scan / find: %.2f (goal: at most 3); scan / ls -f: %.2f\n", s / f, s / l }'
