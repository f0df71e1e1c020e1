#!/usr/bin/env bash
# vornel-db's bash completion, driven as bash drives it: the words typed in
# COMP_WORDS, the one under the cursor in COMP_CWORD, the function that
# `complete -p vornel-db` names called, and COMPREPLY read (compgen does
# the matching inside it). In a folder of its own with a folder whose name
# has a space, databases and other files.
#
#   completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "Acesso 2020" vazia
touch contas.mdb vendas.accdb notas.txt senhas

# shellcheck source=/dev/null
source "$script"
function=$(complete -p vornel-db | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || {
  echo "completion_test: $script does not complete vornel-db"
  exit 1
}

# The completions of the last word of a command line, sorted, one per line.
completions() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" vornel-db "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

failures=0
passed=0
# check "WHAT IS TYPED" "EXPECTED COMPLETIONS, |-separated" [--some]:
# exactly those, or with --some at least those.
check() {
  local typed=$1 mode=${3:-} expected got missing=""
  expected=$(tr '|' '\n' <<<"$2" | LC_ALL=C sort)
  # shellcheck disable=SC2086
  eval "set -- vornel-db $typed"
  [[ $typed == *" " || -z $typed ]] && set -- "$@" ""
  got=$(completions "$@")
  if [[ $mode == --some ]]; then
    missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$got"))
    [[ -z $missing ]] && { passed=$((passed + 1)); return; }
  elif [[ $got == "$expected" ]]; then
    passed=$((passed + 1))
    return
  fi
  echo "completion_test: 'vornel-db $typed' completes to [$(echo $got)], not [$(echo $expected)]"
  failures=$((failures + 1))
}

# Commands, then each command's own options.
check "" "check|compact|compact-folder|export|info|recover|repair|tables" --some
check "comp" "compact|compact-folder"
check "-" "--help|--version" --some
check "compact-folder --" "--dry-run|--ext|--jobs|--json|--min-gain|--password-file|--repair|--remove-stale-locks" --some
check "compact-folder --dr" "--dry-run"
check "tables --s" "--system"
check "repair --re" "--report"
# Option values: extensions, files, nothing to offer for a number.
check "compact-folder --ext " "accdb|accde|mdb|mde"
check "compact-folder --ext a" "accdb|accde"
check "compact-folder --password-file s" "senhas"
check "compact-folder --jobs " ""
# Operands: a folder where the command takes one, a database (or a folder on
# the way to one) where it takes a database.
check "compact-folder " "Acesso 2020|vazia"
check "compact-folder --ext accdb --jobs 2 A" "Acesso 2020"
check "recover v" "vazia"
check "info " "Acesso 2020|contas.mdb|vazia|vendas.accdb"
check "check c" "contas.mdb"
check "compact contas.mdb " "Acesso 2020|contas.mdb|notas.txt|senhas|vazia|vendas.accdb" --some

echo "$passed passed, $failures failed"
((failures == 0))
