#!/usr/bin/env bash
# Builds the engine's libFuzzer targets with clang, ASan and UBSan and runs
# them one after the other, seeded from the test corpus.
#
# Whole files (seeds: the small databases whole, the first pages of the
# large ones):
#   open_database_fuzzer     reads everything the input holds
#   compact_database_fuzzer  compacts the input and verifies the copy
#   repair_database_fuzzer   repairs the input and checks the repaired copy
# One on-disk parser each, on small inputs (seeds: the structures of the
# corpus's and the fixtures' databases, written by make_seeds at each run):
#   header_page_fuzzer, table_definition_fuzzer, data_row_fuzzer,
#   index_node_fuzzer, long_value_fuzzer, usage_map_fuzzer,
#   property_blob_fuzzer, encryption_header_fuzzer, agile_descriptor_fuzzer,
#   journal_fuzzer (the run's journal, src/run/journal.h; seeds: journals
#   of a run over the corpus)
#
# SECONDS (default 60) is the time of three whole-file runs: each whole-file
# fuzzer runs for two thirds of it and the parser fuzzers share the last
# third. Named fuzzers run SECONDS each instead (a longer campaign).
# Exits non-zero when a fuzzer finds a crash or a finding (the input is left
# in the crash folder printed below).
#
#   bash fuzz/run.sh [SECONDS [FUZZER...]]
#   VORNEL_CORPUS=/path/to/corpus VORNEL_FIXTURES=/path/to/fixtures \
#     VORNEL_FUZZ_BUILD=/tmp/b bash fuzz/run.sh 600
#   bash fuzz/run.sh 120 data_row_fuzzer long_value_fuzzer
set -euo pipefail

seconds="${1:-60}"
shift $(($# > 0 ? 1 : 0))
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORNEL_FUZZ_BUILD:-$root/build-fuzz}"
corpus="${VORNEL_CORPUS:-$root/../shared/corpus}"
fixtures="${VORNEL_FIXTURES:-$root/../shared/fixtures}"  # the Office-encrypted kinds
work="$build/fuzz-work"

file_fuzzers=(open_database_fuzzer compact_database_fuzzer repair_database_fuzzer)
structure_fuzzers=(header_page_fuzzer table_definition_fuzzer data_row_fuzzer index_node_fuzzer
  long_value_fuzzer usage_map_fuzzer property_blob_fuzzer encryption_header_fuzzer
  agile_descriptor_fuzzer journal_fuzzer)
declare -A run_seconds
if (($# > 0)); then
  for fuzzer in "$@"; do run_seconds[$fuzzer]="$seconds"; done
  fuzzers=("$@")
else
  for fuzzer in "${file_fuzzers[@]}"; do run_seconds[$fuzzer]=$((seconds * 2 / 3)); done
  share=$((seconds / ${#structure_fuzzers[@]}))
  for fuzzer in "${structure_fuzzers[@]}"; do run_seconds[$fuzzer]=$((share > 0 ? share : 1)); done
  fuzzers=("${file_fuzzers[@]}" "${structure_fuzzers[@]}")
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNEL_BUILD_FUZZERS=ON -DVORNEL_BUILD_GUI=OFF -DVORNEL_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target "${fuzzers[@]}" make_seeds -j "$(nproc)"

# Whole-file seeds: files up to 640 KiB, the first 96 KiB of larger ones.
# Parser seeds: written again from the corpus at each run. The fuzzers' own
# findings of earlier runs stay in $work/queue-<fuzzer>.
mkdir -p "$work/seeds"
rm -rf "$work/structure-seeds"
mkdir -p "$work/structure-seeds"
if [ -d "$corpus" ]; then
  databases=()
  while IFS= read -r -d '' file; do
    databases+=("$file")
    name="$(basename "$(dirname "$file")")-$(basename "$file")"
    if [ "$(stat -c %s "$file")" -le 655360 ]; then
      cp -f "$file" "$work/seeds/$name"
    else
      head -c 98304 "$file" > "$work/seeds/$name.head"
    fi
  done < <(find "$corpus" -type f \( -name '*.mdb' -o -name '*.accdb' \) -print0 | sort -z)
  if [ -d "$fixtures" ]; then
    while IFS= read -r -d '' file; do databases+=("$file"); done \
      < <(find "$fixtures" -type f \( -name '*.mdb' -o -name '*.accdb' \) -print0 | sort -z)
  fi
  "$build/fuzz/make_seeds" "$work/structure-seeds" "${databases[@]}"
else
  echo "fuzz: no corpus at $corpus; starting from nothing" >&2
fi
chmod -R u+w "$work/seeds"

failed=()
for fuzzer in "${fuzzers[@]}"; do
  queue="$work/queue-$fuzzer"
  crashes="$work/crashes-$fuzzer"
  mkdir -p "$queue" "$crashes" "$work/structure-seeds/$fuzzer"
  limits=(-max_len=655360 -timeout=20)
  seeds="$work/seeds"
  if [[ " ${structure_fuzzers[*]} " == *" $fuzzer "* ]]; then
    limits=(-timeout=5)  # inputs up to the largest seed
    seeds="$work/structure-seeds/$fuzzer"
  fi
  echo "fuzz: running $fuzzer for ${run_seconds[$fuzzer]} s (crash inputs go to $crashes/)"
  status=0
  "$build/fuzz/$fuzzer" "$queue" "$seeds" \
    -max_total_time="${run_seconds[$fuzzer]}" "${limits[@]}" -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $fuzzer FAILED, see the inputs in $crashes/" >&2
    failed+=("$fuzzer")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no crash in ${fuzzers[*]}"
