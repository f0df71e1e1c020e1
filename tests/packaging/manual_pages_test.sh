#!/usr/bin/env bash
# The manual pages as man shows them: each renders without a warning from
# groff, and from a manual folder laid out as installed, `man vornel-db`
# finds the Portuguese page for pt_BR and the English one for any other
# language.
#
#   manual_pages_test.sh MANUAL_FOLDER PAGE...
# MANUAL_FOLDER holds man1/PAGE.1.gz and pt_BR/man1/PAGE.1.gz.
set -euo pipefail
folder=$(cd "$1" && pwd)
shift
fail() {
  echo "manual_pages_test: $*" >&2
  exit 1
}
render() { MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 "$@"; }

for page in "$@"; do
  for language in man1 pt_BR/man1; do
    file="$folder/$language/$page.1.gz"
    [[ -f $file ]] || fail "no $file"
    warnings=$(render -l "$file" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$file: $warnings"
  done
  # MANPATH, not -M: man looks in the language folders of MANPATH's only.
  portuguese=$(MANPATH=$folder render -L pt_BR "$page" 2>/dev/null)
  english=$(MANPATH=$folder render -L en_US "$page" 2>/dev/null)
  grep -q "^SINOPSE" <<<"$portuguese" || fail "man -L pt_BR $page is not the Portuguese page"
  grep -q "^SYNOPSIS" <<<"$english" || fail "man -L en_US $page is not the English page"
done
echo "manual_pages_test: $* passed"
