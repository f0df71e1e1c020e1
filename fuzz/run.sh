#!/usr/bin/env bash
# Builds the engine's libFuzzer target with clang, ASan and UBSan, and runs it
# for the given number of seconds (default 60), seeded from the test corpus:
# the small databases whole and the first pages of the large ones. Exits
# non-zero when the fuzzer finds a crash (the input is left in the crash
# folder printed below).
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
cmake --build "$build" --target open_database_fuzzer -j "$(nproc)"

# Seeds: whole files up to 640 KiB, the first 96 KiB of larger ones. The
# fuzzer's own findings of earlier runs stay in $work/queue.
mkdir -p "$work/seeds" "$work/queue" "$work/crashes"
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

echo "fuzz: running for $seconds s (crash inputs go to $work/crashes/)"
status=0
"$build/fuzz/open_database_fuzzer" "$work/queue" "$work/seeds" \
  -max_total_time="$seconds" -max_len=655360 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED, see the inputs in $work/crashes/" >&2
  exit "$status"
fi
echo "fuzz: no crash in $seconds s"
