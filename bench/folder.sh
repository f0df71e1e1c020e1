#!/bin/bash
# Parallel pass 1: a folder of eight copies of the 135 MB benchmark database
# compacted by `vornel-db compact-folder` with one job and with two.
#
#   bench/folder.sh [VORNEL_DB] [RUNS]
#
# Each run starts from fresh copies (unpacked once to a temporary folder);
# prints the median wall time of each job count over RUNS runs (default 1)
# and their ratio, two jobs over one (goal on two cores: at most 0.6). The
# machine should be otherwise idle: other work moves the ratio.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/vornel-db}
runs=${2:-1}
bench_data=${VORNEL_BENCH_DATA:-$here/../shared/bench}
packed=$bench_data/churn-big2003.mdb.xz
copies=8

[ -x "$tool" ] || { echo "vornel-db not found at $tool (give its path)" >&2; exit 1; }
[ -f "$packed" ] || { echo "$packed not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-bench-folder-XXXXXX")
trap 'rm -rf "$work"' EXIT
xz -dc "$packed" > "$work/source.mdb"

# Prints the seconds one compact-folder run over fresh copies takes.
run_once() {
  local jobs=$1 folder="$work/folder" start end
  rm -rf "$folder" && mkdir "$folder"
  for ((i = 1; i <= copies; i++)); do cp "$work/source.mdb" "$folder/db$i.mdb"; done
  sync
  start=$(date +%s.%N)
  "$tool" compact-folder "$folder" --jobs "$jobs" > "$work/out.$jobs.txt" ||
    { echo "compact-folder --jobs $jobs failed:" >&2; cat "$work/out.$jobs.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/one.times"; : > "$work/two.times"
for ((run = 0; run < runs; run++)); do
  run_once 1 >> "$work/one.times"
  run_once 2 >> "$work/two.times"
done
one=$(median < "$work/one.times")
two=$(median < "$work/two.times")
printf 'cores %d, %d copies of %.1f MB\n' "$(nproc)" "$copies" "$(echo "$(stat -c %s "$work/source.mdb") / 1048576" | bc -l)"
printf '%-10s %10s\n' jobs seconds
printf '%-10s %10.2f\n' 1 "$one" 2 "$two"
printf 'ratio (2 jobs / 1 job): %.2f (goal: at most 0.6)\n' "$(echo "$two / $one" | bc -l)"
