#!/usr/bin/env bash
# "Fechar" while a run works, by real clicks and keys on vornel.exe under
# Wine: the window asks whether to stop, "Parar" is chosen, the window says
# the run stopped and closes once it has; then every database is whole under
# its own name (the original's bytes, or a compacted copy that opens with its
# original kept as the .old backup), with no temporary or lock file left.
# Usage: window_stop.sh VORNEL_EXE ARTIFACTS (see wine_window.sh).
source "$(dirname "$0")/wine_window.sh"
bench=${VORNEL_BENCH:-$here/../shared/bench}
[[ -f $bench/churn-big2003.mdb.xz ]] || skip "benchmark database not found in $bench (set VORNEL_BENCH)"
command -v mdb-tables >/dev/null || skip "mdbtools (mdb-tables) not installed"

databases=$work/grandes
mkdir -p "$databases"
# Big databases, so the run takes some seconds, after a small one.
install -m 644 "$corpus/jet4/test2000.mdb" "$databases/a-pequeno.mdb"
xz -dc "$bench/churn-big2003.mdb.xz" >"$databases/b-grande.mdb"
for name in c-grande d-grande e-grande; do cp "$databases/b-grande.mdb" "$databases/$name.mdb"; done
originals=$work/originais
cp -r "$databases" "$originals"

start_window
open_folder "$databases"

click command1
sleep 1
click command2
question=$(wait_window '^Vornel$') || fail "a pergunta se deve parar não apareceu"
sleep 1
import -window "$question" "$artifacts/stop_question.png"
# "Parar" stands before "Continuar", which has the focus.
xdotool key --window "$question" shift+Tab
sleep 0.5
xdotool key --window "$question" space
# The box saying the run stopped has the same title: it comes once the
# question is gone and the run has stopped.
wait_closed "$question" '^Vornel$' || fail "a pergunta ficou aberta"
stopped=$(wait_window '^Vornel$') || {
  import -window root "$artifacts/stop_failed.png"
  fail "a mensagem de interrupção não apareceu"
}
sleep 0.5
import -window "$stopped" "$artifacts/stopped_message.png"
xdotool key Return
wait_program_end 60 || fail "a janela não fechou depois de parar"

untouched=
for original in "$originals"/*.mdb; do
  name=$(basename "$original")
  stem=${name%.mdb}
  if [[ -e $databases/$stem.old ]]; then
    cmp -s "$original" "$databases/$stem.old" || fail "$stem.old não é o original"
    [[ $(mdb-tables -1 "$original") == $(mdb-tables -1 "$databases/$name") ]] ||
      fail "$name compactado não abre com as mesmas tabelas"
  else
    cmp -s "$original" "$databases/$name" || fail "$name mudou sem ficar compactado"
    untouched+="$name "
  fi
done
leftover=$(cd "$databases" && ls | grep -v -E '\.(mdb|old)$')
[[ -z $leftover ]] || fail "sobrou na pasta: $leftover"
echo "window_stop: ok; left as they were: ${untouched:-none}"
