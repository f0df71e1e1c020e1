#!/usr/bin/env bash
# Builds the engine's libFuzzer targets with clang, ASan and UBSan, and runs
# each for the given number of seconds (default 60), one after the other,
# seeded from the test corpus: the small databases whole and the first pages
# of the large ones.
#   open_database_fuzzer     reads everything the input holds
#   compact_database_fuzzer  compacts the input and verifies the copy
#   repair_database_fuzzer   repairs the input and checks the repaired copy
# Exits non-zero when a fuzzer finds a crash or a finding (the input is left
# in the crash folder printed below).
#
#   bash fuzz/run.sh [SECONDS]
#   VORNEL_CORPUS=/path/to/corpus VORNEL_FUZZ_BUILD=/tmp/b bash fuzz/run.sh 600
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORNEL_FUZZ_BUILD:-$root/build-fuzz}"
corpus="${VORNEL_CORPUS:-$root/../shared/corpus}"
work="$build/fuzz-work"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNEL_BUILD_FUZZERS=ON -DVORNEL_BUILD_GUI=OFF -DVORNEL_BUILD_TESTS=OFF > /dev/null
fuzzers=(open_database_fuzzer compact_database_fuzzer repair_database_fuzzer)
cmake --build "$build" --target "${fuzzers[@]}" -j "$(nproc)"

# Seeds: whole files up to 640 KiB, the first 96 KiB of larger ones. The
# fuzzers' own findings of earlier runs stay in $work/queue-<fuzzer>.
mkdir -p "$work/seeds"
if [ -d "$corpus" ]; then
  while IFS= read -r -d '' file; do
    name="$(basename "$(dirname "$file")")-$(basename "$file")"
    if [ "$(stat -c %s "$file")" -le 655360 ]; then
      cp -f "$file" "$work/seeds/$name"
    else
      head -c 98304 "$file" > "$work/seeds/$name.head"
    fi
  done < <(find "$corpus" -type f \( -name '*.mdb' -o -name '*.accdb' \) -print0)
else
  echo "fuzz: no corpus at $corpus; starting from nothing" >&2
fi
chmod -R u+w "$work/seeds"

failed=()
for fuzzer in "${fuzzers[@]}"; do
  queue="$work/queue-$fuzzer"
  crashes="$work/crashes-$fuzzer"
  mkdir -p "$queue" "$crashes"
  echo "fuzz: running $fuzzer for $seconds s (crash inputs go to $crashes/)"
  status=0
  "$build/fuzz/$fuzzer" "$queue" "$work/seeds" \
    -max_total_time="$seconds" -max_len=655360 -timeout=20 -rss_limit_mb=2048 \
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
echo "fuzz: no crash in $seconds s per target"
