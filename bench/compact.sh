#!/bin/bash
# Compaction speed and memory against a plain copy of the same file.
#
#   bench/compact.sh [VORNEL_DB] [RUNS]
#
# Last, a folder of 500 small databases (VORNEL_SMALL_COUNT; copies of the corpus's databases
# without a password, made here) compacted by `vornel-db compact-folder`
# (compaction, verification and renames) against `cp -r` of the folder
# followed by `sync`, RUNS times each in turn: the fixed costs per database
# (goal: at most 1.5).
#
# For the 135 MB and 1 GB benchmark databases (unpacked to a temporary
# folder, or used in place when VORNEL_BENCH_DATA holds them unpacked) and the largest corpus databases, times `vornel-db compact` (which
# writes the copy and syncs it to disk) and `cp` followed by `sync` of the
# copy, RUNS times each in turn (default 5), and prints the median times,
# their ratio (goal: at most 1.0), the compaction's median CPU time (user +
# system, all threads) and its peak memory from /usr/bin/time -v (goal: under
# 64 MiB whatever the file's size). The machine should be otherwise idle:
# other work moves the ratio (the load average is printed first); the CPU
# time moves less.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/vornel-db}
runs=${2:-5}
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}
bench_data=${VORNEL_BENCH_DATA:-$here/../shared/bench}

[ -x "$tool" ] || { echo "vornel-db not found at $tool (give its path)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

files=()
for packed in churn-big2003.mdb.xz churn-1g2003.mdb.xz; do
  if [ -f "$bench_data/${packed%.xz}" ]; then
    files+=("$bench_data/${packed%.xz}")  # already unpacked there
  elif [ -f "$bench_data/$packed" ]; then
    xz -dc "$bench_data/$packed" > "$work/${packed%.xz}"
    files+=("$work/${packed%.xz}")
  else
    echo "note: $bench_data/$packed not found, skipped" >&2
  fi
done
for name in ace/churn2010.accdb jet4/churn2003.mdb jet4/test2003.mdb jet3/nwind.mdb; do
  [ -f "$corpus/$name" ] && files+=("$corpus/$name")
done

# Runs "$@" under /usr/bin/time -v; prints "seconds peak-kilobytes
# cpu-seconds" (the wall time read around it, finer than time's own).
measure() {
  local report="$work/time.txt" start end
  start=$(date +%s.%N)
  /usr/bin/time -v "$@" > /dev/null 2> "$report"
  end=$(date +%s.%N)
  awk -F': ' -v s="$(echo "$end - $start" | bc -l)" '
    /Maximum resident set size/ { m = $2 }
    /User time|System time/ { c += $2 }
    END { printf "%.4f %d %.2f\n", s, m, c }' "$report"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %10s %12s %12s %8s %10s %10s\n' file "size MB" "copy MB" "compact s" "cp+sync s" ratio "cpu s" "peak MB"
for file in "${files[@]}"; do
  name=$(basename "$file")
  : > "$work/compact.times"; : > "$work/copy.times"; : > "$work/peaks"; : > "$work/cpu.times"
  for ((run = 0; run < runs; run++)); do
    rm -f "$work/out.db" "$work/plain.db"
    read -r seconds peak cpu < <(measure "$tool" compact "$file" "$work/out.db")
    echo "$seconds" >> "$work/compact.times"; echo "$peak" >> "$work/peaks"
    echo "$cpu" >> "$work/cpu.times"
    read -r seconds _ < <(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$file" "$work/plain.db")
    echo "$seconds" >> "$work/copy.times"
  done
  compact=$(median < "$work/compact.times")
  copy=$(median < "$work/copy.times")
  cpu=$(median < "$work/cpu.times")
  peak=$(sort -n "$work/peaks" | tail -1)
  printf '%-22s %10.1f %10.1f %12.3f %12.3f %8.2f %10.2f %10.1f\n' "$name" \
    "$(echo "$(stat -c %s "$file") / 1048576" | bc -l)" \
    "$(echo "$(stat -c %s "$work/out.db") / 1048576" | bc -l)" \
    "$compact" "$copy" "$(echo "$compact / $copy" | bc -l)" "$cpu" "$(echo "$peak / 1024" | bc -l)"
done

# The folder of small databases.
small=()
for name in jet3/nwind.mdb jet3/test97.mdb jet4/dates.mdb jet4/test2000.mdb jet4/test2003.mdb \
  ace/test2007.accdb ace/test2010.accdb ace/sample.accdb ace/currency.accdb; do
  [ -f "$corpus/$name" ] && small+=("$corpus/$name")
done
[ ${#small[@]} -gt 0 ] || { echo "note: no corpus database found, folder skipped" >&2; exit 0; }
count=${VORNEL_SMALL_COUNT:-500}
mkdir "$work/pristine"
for ((i = 0; i < count; i++)); do
  file=${small[i % ${#small[@]}]}
  cp "$file" "$work/pristine/db$i.${file##*.}"
done
: > "$work/compact.times"; : > "$work/copy.times"
for ((run = 0; run < runs; run++)); do
  rm -rf "$work/small" "$work/plain" && cp -r "$work/pristine" "$work/small" && sync
  start=$(date +%s.%N)
  "$tool" compact-folder "$work/small" --ext mdb > /dev/null
  "$tool" compact-folder "$work/small" --ext accdb > /dev/null
  echo "$(date +%s.%N) - $start" | bc -l >> "$work/compact.times"
  start=$(date +%s.%N)
  cp -r "$work/pristine" "$work/plain" && sync
  echo "$(date +%s.%N) - $start" | bc -l >> "$work/copy.times"
done
compact=$(median < "$work/compact.times")
copy=$(median < "$work/copy.times")
printf '%-22s %10.1f %10s %12.3f %12.3f %8.2f\n' "$count small databases" \
  "$(echo "$(du -sb "$work/pristine" | cut -f1) / 1048576" | bc -l)" - "$compact" "$copy" \
  "$(echo "$compact / $copy" | bc -l)"
