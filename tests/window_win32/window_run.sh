#!/usr/bin/env bash
# A whole run through vornel.exe under Wine, by real clicks and keys on its
# window (xdotool on an X display, Xvfb in CI): "Abrir...", a folder typed
# into the shell's folder chooser, "Executar", the password box, the end
# message; then the folder on disk: each database compacted under its own
# name, its original kept byte for byte as the .old backup, the same tables.
# Saves a picture of the window and one of the end message in ARTIFACTS.
# Usage: window_run.sh VORNEL_EXE ARTIFACTS (see wine_window.sh).
source "$(dirname "$0")/wine_window.sh"

# Accented, so the folder's name goes through UTF-16 and UTF-8 on its way.
databases=$work/bancos-ação
mkdir -p "$databases"

# A protected database (its password is "password") between two plain ones.
sources=(jet4/churn2003.mdb jet4/password2000.mdb jet4/test2000.mdb)
for source in "${sources[@]}"; do
  install -m 644 "$corpus/$source" "$databases/"
done

start_window
open_folder "$databases"
import -window "$main" "$artifacts/window.png"

click command1
password_box=$(wait_window '^Vornel$') || fail "a caixa de senha não abriu"
sleep 1
xdotool type --delay 40 password
xdotool key Return
# The end message has the same title; it comes once the password box is gone.
wait_closed "$password_box" '^Vornel$' || fail "a caixa de senha ficou aberta"
end_box=$(wait_window '^Vornel$') || fail "a mensagem do fim não apareceu"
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
