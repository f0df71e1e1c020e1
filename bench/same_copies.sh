#!/bin/bash
# Whether two builds of vornel-db write the same compacted copies: for every
# corpus and fixture database and the everyday benchmark file (unpacked to a
# temporary folder), runs `vornel-db compact` with each and compares the
# copies byte for byte, or, where compacting fails, the exit status and the
# message. Protected databases are opened with the corpus's password. For a
# change meant to leave the copies alone (a rework of the compactor).
#
#   bench/same_copies.sh REFERENCE_VORNEL_DB [VORNEL_DB]
#
# Exits non-zero when any copy differs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
reference=${1:?"give the reference build's vornel-db"}
tool=${2:-$here/build/tools/vornel-db}
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}
fixtures=${VORNEL_FIXTURES:-$here/../shared/fixtures}
bench_data=${VORNEL_BENCH_DATA:-$here/../shared/bench}
password=password

for program in "$reference" "$tool"; do
  [ -x "$program" ] || { echo "vornel-db not found at $program" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vornel-same-XXXXXX")
trap 'rm -rf "$work"' EXIT

files=()
for folder in "$corpus" "$fixtures"; do
  [ -d "$folder" ] || { echo "note: $folder not found, skipped" >&2; continue; }
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(find "$folder" -type f \( -name '*.mdb' -o -name '*.accdb' \) -print0 | sort -z)
done
if [ -f "$bench_data/churn-big2003.mdb.xz" ]; then
  xz -dc "$bench_data/churn-big2003.mdb.xz" > "$work/churn-big2003.mdb"
  files+=("$work/churn-big2003.mdb")
else
  echo "note: $bench_data/churn-big2003.mdb.xz not found, skipped" >&2
fi

# Compacts $2 with $1 into $3; leaves "status: message" in $3.out.
compact() {
  local status=0
  "$1" --password "$password" compact "$2" "$3" > /dev/null 2> "$3.err" || status=$?
  # Newer builds warn about --password itself: not the compaction's message.
  echo "$status: $(grep -v '^vornel-db: aviso: a senha dada em --password' "$3.err")" > "$3.out"
}

differ=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  compact "$reference" "$file" "$work/reference-$name"
  compact "$tool" "$file" "$work/new-$name"
  if ! cmp -s "$work/reference-$name.out" "$work/new-$name.out"; then
    echo "DIFFERS  $file: $(cat "$work/reference-$name.out") / $(cat "$work/new-$name.out")"
    differ=1
  elif [ -f "$work/reference-$name" ] && ! cmp -s "$work/reference-$name" "$work/new-$name"; then
    echo "DIFFERS  $file: $(cmp "$work/reference-$name" "$work/new-$name" | head -1)"
    differ=1
  elif [ -f "$work/reference-$name" ]; then
    echo "same     $file"
  else
    echo "same     $file (both fail: $(cat "$work/new-$name.out"))"
  fi
  rm -f "$work/reference-$name" "$work/new-$name"
done
exit $differ
