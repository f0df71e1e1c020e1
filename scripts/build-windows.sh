#!/usr/bin/env bash
# Builds the engine, the compaction run and vornel-db.exe for Windows x86-64
# into build-windows/ (Debian 12, as root): installs mingw-w64, Wine and
# libgcrypt for mingw-w64, runs the tests under Wine (the window's on an Xvfb
# display, driven by xdotool), compares vornel-db.exe's copies with the Linux
# vornel-db's, packs vornel.exe and vornel-db.exe with their DLLs into a ZIP
# and an installer (build-windows/Vornel-*-win64.zip, Vornel-*-setup.exe), and
# installs and uninstalls that under Wine for one user and for everyone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-windows"

packages=(cmake ninja-build g++ make libssl-dev libexpat1-dev unzip
          g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev googletest wine wine64
          xvfb xauth xdotool imagemagick nsis)
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Linux vornel-db whose copies vornel-db.exe's must equal: the one in
# build/ when there is a build there, else a small build of its own.
if [[ -f "$here/build/CMakeCache.txt" ]]; then
  linux_build="$here/build"
else
  linux_build="$build/linux"
  cmake -S "$here" -B "$linux_build" -DVORNEL_BUILD_GUI=OFF -DVORNEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$linux_build" --target vornel-db -j"$(nproc)"

# -O2: mingw's GCC 12 warns falsely about std::string at -O3, and compiles
# slower. ccache, where it is installed, makes a second build quick.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DVORNEL_BUILD_TESTS=ON \
  -DVORNEL_LINUX_DB_TOOL="$linux_build/tools/vornel-db" "${launcher[@]}"
cmake --build "$build" -j"$(nproc)"

# A Wine prefix of this build's own; no Mono or Gecko is ever installed.
export WINEPREFIX="$build/wine-prefix" WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all,err+module
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# One wineserver for every test, and Wine's services started with no output
# attached: started by a test instead, they would inherit ctest's pipe and
# ctest would wait for them to end.
# The window's tests draw on a display of their own: the first free one.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
wineserver -p
trap 'wineserver -k || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$(nproc)"

# The package holds everything vornel-db.exe needs: unpacked alone, it runs.
(cd "$build" && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
unpacked=$(mktemp -d)
unzip -q "$build"/Vornel-*-win64.zip -d "$unpacked"
wine "$unpacked"/Vornel-*-win64/bin/vornel-db.exe --help >/dev/null
rm -rf "$unpacked"

# The installer, silent, for this user and for everyone, with and without
# the PATH, and its uninstaller (tests/packaging/windows_installer_test.sh).
setup=$(ls "$build"/Vornel-*-setup.exe)
bash "$here/tests/packaging/windows_installer_test.sh" "$setup" "$build/installer-test"
echo "build-windows: tests passed; packages: $(ls "$build"/Vornel-*-win64.zip) $setup"
