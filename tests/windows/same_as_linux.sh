#!/usr/bin/env bash
# vornel-db.exe, under Wine, makes the Linux vornel-db's copies: every corpus
# and fixture database (protected ones with their password, "password")
# compacted by both is the same byte for byte, with the same exit status;
# and compact-folder over a folder of databases (some of them skipped)
# leaves the same files with the same bytes.
# Usage: same_as_linux.sh WINDOWS_TOOL LINUX_TOOL (WINEPREFIX set). Exits
# 77, which ctest counts as skipped, when the corpus is absent, unless
# CI=true.
set -uo pipefail
windows_tool=$1
linux_tool=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}
fixtures=${VORNEL_FIXTURES:-$(dirname "$corpus")/fixtures}
if [[ ! -d $corpus ]]; then
  echo "test corpus not found at $corpus (set VORNEL_CORPUS)"
  [[ ${CI:-} == true ]] && { echo "required under CI"; exit 1; }
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FALHOU: $*"
  failures=$((failures + 1))
}
# Wine shows this machine's folders as drive Z:.
windows() { wine "$windows_tool" "$@"; }

export VORNEL_PASSWORD=password
count=0
while IFS= read -r database; do
  name=$(basename "$database")
  mkdir -p "$work/linux" "$work/windows"
  "$linux_tool" compact "$database" "$work/linux/$name" >/dev/null 2>"$work/linux.err"
  linux_status=$?
  windows compact "Z:$database" "Z:$work/windows/$name" >/dev/null 2>"$work/windows.err"
  windows_status=$?
  if [[ $linux_status != "$windows_status" ]]; then
    fail "$database: Linux terminou com $linux_status, Windows com $windows_status: $(cat "$work/windows.err")"
  elif [[ $linux_status == 0 ]] && ! cmp -s "$work/linux/$name" "$work/windows/$name"; then
    fail "$database: as cópias diferem"
  fi
  rm -rf "$work/linux" "$work/windows"
  count=$((count + 1))
done < <(find "$corpus" "$fixtures" -type f \( -name '*.mdb' -o -name '*.accdb' \) | sort)
echo "$count bancos de dados compactados pelos dois: $failures diferença(s)"

# One folder, run over by each: compacted, protected, damaged and locked
# databases, an item left alone.
folder="$work/folder"
mkdir -p "$folder"
cp "$corpus/jet4/test2000.mdb" "$folder/Vendas.mdb"
cp "$corpus/jet3/nwind.mdb" "$folder/nwind.mdb"
cp "$corpus/jet4/password2000.mdb" "$folder/protegido.mdb"
cp "$corpus/jet4/dates.mdb" "$folder/Relatório de ações.mdb"
head -c 6000 "$corpus/jet4/churn2003.mdb" >"$folder/danificado.mdb"
cp "$corpus/jet4/empty2000.mdb" "$folder/bloqueado.mdb"
: >"$folder/bloqueado.ldb"
cp "$corpus/jet4/dates.mdb" "$folder/antigo.old"
printf 'password\n' >"$work/senhas"
chmod 600 "$work/senhas"
cp -a "$folder" "$work/linux-folder"
cp -a "$folder" "$work/windows-folder"
"$linux_tool" compact-folder "$work/linux-folder" --password-file "$work/senhas" >"$work/linux.out" 2>&1
linux_status=$?
windows compact-folder "Z:$work/windows-folder" --password-file "Z:$work/senhas" >"$work/windows.out" 2>&1
windows_status=$?
[[ $linux_status == "$windows_status" ]] ||
  fail "compact-folder: Linux terminou com $linux_status, Windows com $windows_status"
listing() { (cd "$1" && find . -type f | sort | xargs -d '\n' sha256sum); }
if ! diff <(listing "$work/linux-folder") <(listing "$work/windows-folder") >"$work/folder.diff"; then
  fail "compact-folder deixou pastas diferentes:"
  cat "$work/folder.diff"
  cat "$work/windows.out"
fi
echo "compact-folder: saída $linux_status nos dois; $(listing "$work/linux-folder" | wc -l) arquivos comparados"
((failures == 0))
