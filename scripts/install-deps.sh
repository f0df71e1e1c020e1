#!/usr/bin/env bash
# Installs what Vornel needs on Debian 12 (run as root). With --test it also
# installs what the tests and benchmarks use: GoogleTest, mdbtools and
# mdb-reader as independent readers, Xvfb, clang for the fuzzer, strace to
# kill or fail a run at a chosen system call, clang-format for the house style,
# lintian and systemd for the packages' checks.
set -euo pipefail
# qt6-translations-l10n: Qt's own Portuguese texts for the standard dialogs;
# dpkg-dev and file: `cpack -G DEB` computes the packages' dependencies;
# nlohmann-json3-dev: the run history's JSON lines (header only, for Windows too).
packages=(cmake g++ make pkg-config qt6-base-dev qt6-translations-l10n libgl-dev libssl-dev libexpat1-dev
          dpkg-dev file nlohmann-json3-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev mdbtools xz-utils xvfb xauth clang libclang-rt-14-dev strace clang-format)
  # The packages' checks: lintian, systemd-analyze for the units, man for
  # the manual pages.
  packages+=(lintian systemd man-db)
  # python3-prometheus-client: its parser reads back the metrics file.
  packages+=(python3-prometheus-client)
  # Node.js may come from another package source that bundles npm (and then
  # conflicts with Debian's npm): install Debian's only when the command is missing.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ "${1:-}" == "--test" ]]; then
  # mdb-reader, a second independent reader, for the compaction tests.
  here=$(cd "$(dirname "$0")/.." && pwd)
  if [[ ! -d "$here/tests/node/node_modules/mdb-reader" ]]; then
    (cd "$here/tests/node" && npm install --no-audit --no-fund --silent >/dev/null)
  fi
fi
