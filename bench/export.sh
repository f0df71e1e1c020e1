#!/usr/bin/env bash
# Export benchmark: every table (system tables included) of the largest
# databases, exported by vornel-db and by mdbtools' mdb-export. Prints, per
# database, the time each takes for all its tables (wall clock and CPU, user +
# system, best of RUNS runs), the ratio mdb-export / vornel-db and the peak
# resident memory of the largest single export.
#
#   bench/export.sh [path/to/vornel-db]
#
# Environment: VORNEL_CORPUS (default ../shared/corpus beside the project),
# VORNEL_BENCH_DATA (folder of churn-big2003.mdb.xz, default ../shared/bench),
# RUNS (default 3). The compressed benchmark file is unpacked to a temporary
# folder that is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
vornel_db=${1:-$root/build/tools/vornel-db}
corpus=${VORNEL_CORPUS:-$root/../shared/corpus}
bench_data=${VORNEL_BENCH_DATA:-$root/../shared/bench}
runs=${RUNS:-3}

for tool in "$vornel_db" mdb-export /usr/bin/time xz; do
  command -v "$tool" >/dev/null || { echo "export.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
databases=()
if [[ -f $bench_data/churn-big2003.mdb.xz ]]; then
  xz -dc "$bench_data/churn-big2003.mdb.xz" >"$work/churn-big2003.mdb"
  databases+=("$work/churn-big2003.mdb")
else
  echo "export.sh: $bench_data/churn-big2003.mdb.xz not found; skipping it" >&2
fi
for name in jet4/churn2003.mdb ace/churn2010.accdb jet4/test2003.mdb jet3/nwind.mdb; do
  [[ -f $corpus/$name ]] && databases+=("$corpus/$name")
done

# Runs a command `runs` times; prints the best wall and CPU seconds and the
# largest peak resident set (KiB) of any process it waited for.
measure() {
  local best_wall="" best_cpu="" peak=0 line wall user sys rss
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
      echo "export.sh: failed: $* ($(head -c 300 "$work/stderr"))" >&2
      exit 1
    }
    read -r wall user sys rss <"$work/time"
    local cpu
    cpu=$(echo "$user + $sys" | bc)
    if [[ -z $best_wall ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall; fi
    if [[ -z $best_cpu ]] || (($(echo "$cpu < $best_cpu" | bc))); then best_cpu=$cpu; fi
    ((rss > peak)) && peak=$rss
  done
  echo "$best_wall $best_cpu $peak"
}

# Writes a shell script that exports the tables `vornel-db tables $options`
# lists for $db with the command given as the remaining arguments, one
# process per table, output discarded.
write_export_script() {
  local db=$1 script=$2 options=$3
  shift 3
  : >"$script"
  while IFS= read -r table; do
    printf '%q ' "$@" "$db" "$table" >>"$script"
    printf '>/dev/null || exit 1\n' >>"$script"
  done < <("$vornel_db" tables $options "$db")
}

ratio() { if (($(echo "$2 > 0" | bc))); then echo "scale=1; $1 / $2" | bc; else echo "-"; fi; }

printf '%-20s %5s | %7s %7s %8s | %7s %7s %8s | %6s %6s | %6s\n' database MiB \
  "ours s" "cpu s" "peak KiB" "mdb s" "cpu s" "peak KiB" "x wall" "x cpu" "x user"
for db in "${databases[@]}"; do
  # All tables, then the user tables alone (where the data is: system tables
  # are small, so their exports measure mostly process start-up).
  write_export_script "$db" "$work/ours.sh" --system "$vornel_db" export
  write_export_script "$db" "$work/mdb.sh" --system mdb-export -b hex
  read -r ours_wall ours_cpu ours_peak < <(measure sh "$work/ours.sh")
  read -r mdb_wall mdb_cpu mdb_peak < <(measure sh "$work/mdb.sh")
  write_export_script "$db" "$work/ours-user.sh" "" "$vornel_db" export
  write_export_script "$db" "$work/mdb-user.sh" "" mdb-export -b hex
  user_ratio=-
  if [[ -s $work/ours-user.sh ]]; then
    read -r ours_user_wall _ _ < <(measure sh "$work/ours-user.sh")
    read -r mdb_user_wall _ _ < <(measure sh "$work/mdb-user.sh")
    user_ratio=$(ratio "$mdb_user_wall" "$ours_user_wall")
  fi
  printf '%-20s %5s | %7s %7s %8s | %7s %7s %8s | %6s %6s | %6s\n' "$(basename "$db")" \
    "$(($(stat -c %s "$db") / 1048576))" "$ours_wall" "$ours_cpu" "$ours_peak" \
    "$mdb_wall" "$mdb_cpu" "$mdb_peak" "$(ratio "$mdb_wall" "$ours_wall")" \
    "$(ratio "$mdb_cpu" "$ours_cpu")" "$user_ratio"
done
echo "x = mdb-export time / vornel-db time (goal: at least 5); x user = wall-clock ratio for the"
echo "user tables alone. One process per table, best of $runs runs; peak = largest resident set"
echo "of a single export."
