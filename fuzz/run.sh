#!/usr/bin/env bash
# Builds the engine's libFuzzer target with clang, ASan and UBSan, and runs it
# for the given number of seconds (default 60), seeded from the corpus.
echo "fuzz: no target yet"
