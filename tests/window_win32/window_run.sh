#!/usr/bin/env bash
# A whole run through vornel.exe under Wine, by real clicks and keys on its
# window (xdotool on an X display, Xvfb in CI): "Abrir...", a folder typed
# into the shell's folder chooser, "Executar", the password box, the end
# message; then the folder on disk: each database compacted under its own
# name, its original kept byte for byte as the .old backup, the same tables.
# Saves a picture of the window and one of the end message in ARTIFACTS.
# Usage: window_run.sh VORNEL_EXE ARTIFACTS (WINEPREFIX and DISPLAY set).
# Exits 77, which ctest counts as skipped, without a display, xdotool,
# ImageMagick or the corpus, unless CI=true.
set -uo pipefail
program=$1
artifacts=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}
layout=$here/src/app/layout.h

skip() {
  echo "$1"
  [[ ${CI:-} == true ]] && { echo "required under CI"; exit 1; }
  exit 77
}
[[ -n ${DISPLAY:-} ]] || skip "no X display (DISPLAY): start Xvfb, as scripts/build-windows.sh does"
command -v xdotool >/dev/null || skip "xdotool not installed"
command -v import >/dev/null || skip "ImageMagick (import) not installed"
[[ -d $corpus ]] || skip "test corpus not found at $corpus (set VORNEL_CORPUS)"

work=$(mktemp -d)
# Accented, so the folder's name goes through UTF-16 and UTF-8 on its way.
databases=$work/bancos-ação
mkdir -p "$databases" "$artifacts"
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FALHOU: $*"
  exit 1
}

# A protected database (its password is "password") between two plain ones.
sources=(jet4/churn2003.mdb jet4/password2000.mdb jet4/test2000.mdb)
for source in "${sources[@]}"; do
  install -m 644 "$corpus/$source" "$databases/"
done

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

(cd "$work" && exec wine "$program") >"$work/wine.log" 2>&1 &
program_pid=$!
main=$(wait_window '^Vornel - ') || fail "a janela do Vornel não abriu"
sleep 2

# The centre of a control, in the window's pixels, from its place in twips
# in app/layout.h (the window's width gives the scale).
eval "$(xdotool getwindowgeometry --shell "$main")"  # X, Y, WIDTH, HEIGHT
width_px=$WIDTH
client_twips=$(sed -n 's/.*kClientWidth = \([0-9]*\);/\1/p' "$layout")
click() {
  local numbers
  numbers=$(grep -o "{\"$1\", [0-9, ]*}" "$layout" | cut -d, -f2- | tr -dc '0-9 ')
  read -r left top width height <<<"$numbers"
  xdotool mousemove --window "$main" \
    $(((left + width / 2) * width_px / client_twips)) \
    $(((top + height / 2) * width_px / client_twips)) click 1
}

click command3
chooser=$(wait_window '^Browse for Folder$') || fail "o seletor de pastas não abriu"
sleep 1
# Wine's chooser takes no path typed in its edit box (Windows' does): the
# folder is typed into its tree, one name at a time from the drive, each up
# to its first accent (the tree finds a name by its beginning).
xdotool mousemove --window "$chooser" 110 80 click 1
sleep 0.5
IFS=/ read -r -a names <<<"${databases#/}"
for name in "${names[@]}"; do
  xdotool key Right
  sleep 0.3
  xdotool type --delay 60 "${name%%[^A-Za-z0-9._-]*}"
  sleep 0.5
done
xdotool key Return
wait_gone '^Browse for Folder$' || fail "o seletor de pastas não fechou"
sleep 2
import -window "$main" "$artifacts/window.png"

click command1
password_box=$(wait_window '^Vornel$') || fail "a caixa de senha não abriu"
sleep 1
xdotool type --delay 40 password
xdotool key Return
# The end message has the same title; it comes once the password box is gone.
sleep 2
end_box=$(wait_window '^Vornel$') || fail "a mensagem do fim não apareceu"
[[ $end_box != "$password_box" ]] || fail "a caixa de senha ficou aberta"
sleep 1
# The window with the box over it (a little wider than the window).
margin=$((WIDTH / 10))
import -window root -crop "$((WIDTH + 2 * margin))x$((HEIGHT))+$((X - margin))+$Y" +repage \
  "$artifacts/end_message.png"
xdotool key Return
wait_gone '^Vornel$' || fail "a mensagem do fim não fechou"
click command2
wait "$program_pid"
program_pid=

# Each database compacted under its own name, its original the backup.
expected=
for source in "${sources[@]}"; do
  stem=$(basename "$source" .mdb)
  expected+="$stem.mdb $stem.old "
  cmp -s "$corpus/$source" "$databases/$stem.old" || fail "$stem.old não é o original"
  if command -v mdb-tables >/dev/null; then
    [[ $(mdb-tables -1 "$corpus/$source") == $(mdb-tables -1 "$databases/$stem.mdb") ]] ||
      fail "$stem.mdb não tem as mesmas tabelas"
  fi
done
actual=$(cd "$databases" && ls | sort | tr '\n' ' ')
expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' ' ')
[[ $actual == "$expected" ]] || fail "a pasta tem '$actual', esperava '$expected'"
echo "window_run: ok; pictures in $artifacts"
