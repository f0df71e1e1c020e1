# Shared by the tests that drive vornel.exe under Wine by real clicks and
# keys (xdotool on an X display, Xvfb in CI); sourced, never run. Sets
# `program`, `artifacts`, `corpus`, `work` (a temporary folder, removed on
# exit) and, after start_window, `main` and `program_pid`.
# Usage of a test: TEST.sh VORNEL_EXE ARTIFACTS (WINEPREFIX and DISPLAY set).
# Exits 77, which ctest counts as skipped, without a display, xdotool,
# ImageMagick or the corpus, unless CI=true.
set -uo pipefail
program=$1
artifacts=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}
layout=$here/src/app/layout.h

skip() {
  echo "$1"
  [[ ${CI:-} == true ]] && { echo "required under CI"; exit 1; }
  exit 77
}
fail() {
  echo "FALHOU: $*"
  exit 1
}
[[ -n ${DISPLAY:-} ]] || skip "no X display (DISPLAY): start Xvfb, as scripts/build-windows.sh does"
command -v xdotool >/dev/null || skip "xdotool not installed"
command -v import >/dev/null || skip "ImageMagick (import) not installed"
[[ -d $corpus ]] || skip "test corpus not found at $corpus (set VORNEL_CORPUS)"

work=$(mktemp -d)
mkdir -p "$artifacts"
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The window's newest top-level X window named exactly `1`, waited for.
wait_window() {
  local found
  for _ in $(seq 300); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    [[ -n $found ]] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits until no visible window is named `1`.
wait_gone() {
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Starts vornel.exe and waits for its window; sets main, X, Y, WIDTH, HEIGHT.
start_window() {
  (cd "$work" && exec wine "$program") >"$work/wine.log" 2>&1 &
  program_pid=$!
  main=$(wait_window '^Vornel - ') || fail "a janela do Vornel não abriu"
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$main")"
}

# Clicks the centre of a control, in the window's pixels, from its place in
# twips in app/layout.h (the window's width gives the scale).
click() {
  local numbers client_twips
  client_twips=$(sed -n 's/.*kClientWidth = \([0-9]*\);/\1/p' "$layout")
  numbers=$(grep -o "{\"$1\", [0-9, ]*}" "$layout" | cut -d, -f2- | tr -dc '0-9 ')
  read -r left top width height <<<"$numbers"
  xdotool mousemove --window "$main" \
    $(((left + width / 2) * WIDTH / client_twips)) \
    $(((top + height / 2) * WIDTH / client_twips)) click 1
}

# "Abrir...", then the folder `1` chosen in the shell's folder chooser.
open_folder() {
  local chooser names name
  click command3
  chooser=$(wait_window '^Browse for Folder$') || fail "o seletor de pastas não abriu"
  sleep 1
  # Wine's chooser takes no path typed in its edit box (Windows' does): the
  # folder is typed into its tree, one name at a time from the drive, each up
  # to its first accent (the tree finds a name by its beginning).
  xdotool mousemove --window "$chooser" 110 80 click 1
  sleep 0.5
  IFS=/ read -r -a names <<<"${1#/}"
  for name in "${names[@]}"; do
    xdotool key Right
    sleep 0.3
    xdotool type --delay 60 "${name%%[^A-Za-z0-9._-]*}"
    sleep 0.5
  done
  xdotool key Return
  wait_gone '^Browse for Folder$' || fail "o seletor de pastas não fechou"
  sleep 2
}

# Waits, at most `1` seconds, for vornel.exe to end.
wait_program_end() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid"; program_pid=; return 0; }
    sleep 0.1
  done
  return 1
}
