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

# The window's newest top-level X window named exactly `1`, waited for (two
# minutes at most: a loaded machine is slow, and a pass takes no longer).
wait_window() {
  local found
  for _ in $(seq 1200); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    [[ -n $found ]] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# Waits until the window `1` (an id wait_window gave) is no longer shown
# under the name `2`.
wait_closed() {
  for _ in $(seq 1200); do
    xdotool search --onlyvisible --name "$2" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
# Sleeps `1` tenths of a second.
pause() { sleep "$(($1 / 10)).$(($1 % 10))"; }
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

# The place of a control, in the window's pixels, from its place in twips in
# app/layout.h (the window's width gives the scale): "left top width height".
place() {
  local numbers client_twips
  client_twips=$(sed -n 's/.*kClientWidth = \([0-9]*\);/\1/p' "$layout")
  numbers=$(grep -o "{\"$1\", [0-9, ]*}" "$layout" | cut -d, -f2- | tr -dc '0-9 ')
  read -r left top width height <<<"$numbers"
  echo "$((left * WIDTH / client_twips)) $((top * WIDTH / client_twips))" \
    "$((width * WIDTH / client_twips)) $((height * WIDTH / client_twips))"
}

# Clicks the centre of a control.
click() {
  local left top width height
  read -r left top width height <<<"$(place "$1")"
  xdotool mousemove --window "$main" $((left + width / 2)) $((top + height / 2)) click 1
}

# Whether the list shows a row: dark ink (a path) inside its border, which
# an empty list, all white, has none of.
list_shows_rows() {
  local left top width height
  read -r left top width height <<<"$(place Lista)"
  import -window "$main" -crop "$((width - 8))x$((height - 8))+$((left + 4))+$((top + 4))" +repage \
    "$work/list.png" 2>/dev/null || return 1
  [[ $(convert "$work/list.png" -colorspace Gray -format '%[fx:minima.r < 0.5]' info:) == 1 ]]
}

# "Abrir...", then the folder `1` (which holds databases) chosen in the
# shell's folder chooser. Wine's chooser takes no path typed in its edit box
# (Windows' does): the folder is typed into its tree, one name at a time from
# the drive, each up to its first accent (the tree finds a name by its
# beginning). On a loaded machine the tree may not have opened a folder yet
# when its child's name is typed, so the list is looked at once the chooser
# is gone, and the folder chosen again while the list stays empty.
open_folder() {
  local chooser names name attempt
  for attempt in 1 2 3; do
    click command3
    chooser=$(wait_window '^Browse for Folder$') || fail "o seletor de pastas não abriu"
    pause $((attempt * 10))
    xdotool mousemove --window "$chooser" 110 80 click 1
    pause $((attempt * 5))
    IFS=/ read -r -a names <<<"${1#/}"
    for name in "${names[@]}"; do
      xdotool key Right
      pause $((attempt * 3))
      xdotool type --delay 60 "${name%%[^A-Za-z0-9._-]*}"
      pause $((attempt * 5))
    done
    xdotool key Return
    wait_gone '^Browse for Folder$' || fail "o seletor de pastas não fechou"
    for _ in $(seq 20); do
      list_shows_rows && return 0
      sleep 0.5
    done
  done
  fail "a lista ficou vazia depois de escolher $1"
}

# Waits, at most `1` seconds, for vornel.exe to end.
wait_program_end() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid"; program_pid=; return 0; }
    sleep 0.1
  done
  return 1
}
