#!/usr/bin/env bash
# Builds the engine, the run and vornel-db with ThreadSanitizer and runs the
# tests that exercise their threads: a compaction with its helper threads
# (read-ahead walk and lanes, index gathering, the writer), spill files sorted
# in runs, a run compacting several databases at once, the password broker
# serving two compacting threads, and following and stopping: the engine's
# progress and stop, a run followed and stopped from another thread, and
# vornel-db's progress line and stop on a signal, and the window's session
# (src/app) running a run on its worker thread, asking for a password on the
# window's thread and stopped from it. Any data race fails the run.
# The terminal-line test stays in the ordinary suite only: under
# ThreadSanitizer its SIGINT at the password prompt did not end the program
# within a minute, while the ordinary build stops at once.
#
#   bash scripts/tsan.sh            (after scripts/install-deps.sh --test)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORNEL_TSAN_BUILD:-$root/build-tsan}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNEL_BUILD_GUI=OFF \
  -DVORNEL_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
cmake --build "$build" --target engine_tests run_tests app_tests tools_tests vornel-db -j "$(nproc)"

# halt_on_error: the first race fails the test that met it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
"$build/tests/engine/engine_tests" --gtest_brief=1 --gtest_filter='*WhateverTheThreads*:CompactCorpus.SortingInRuns*:CompactFailureTest.*Thread*:CompactFailureTest.*ReadAhead*:HandOff*:ProgressTest.*'
"$build/tests/tools/tools_tests" --gtest_brief=1 --gtest_filter='CompactFolderTellingTest.ASignal*'
"$build/tests/run/run_tests" --gtest_brief=1 --gtest_filter='SkippingRunTest.MixedFolder*:PasswordBrokerTest.*:StopRunTest.*'
"$build/tests/app/app_tests" --gtest_brief=1 --gtest_filter='Session.*'
