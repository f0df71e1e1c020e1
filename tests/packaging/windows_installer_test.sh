#!/usr/bin/env bash
# The installer under Wine, as winget would run it (scripts/build-windows.sh
# runs this in its Wine prefix):
#   - /S /CurrentUser: into %LOCALAPPDATA%\Programs\Vornel, bin\ on the
#     user's PATH, the shortcut in the user's Start menu;
#   - /S /AllUsers: into Program Files, bin\ on the machine's PATH, the
#     shortcut in everyone's Start menu;
#   - /S /NoPath /D=FOLDER: into FOLDER, no PATH touched;
#   - a user's PATH too long for the installer's strings: left whole.
# After each, a fresh cmd.exe runs `vornel-db --version` exactly when bin\ is
# on a PATH; the uninstaller then takes the files, the shortcut, its record
# and its PATH entry away, leaving both PATHs as they were before the
# install and nothing in the folder but itself (it runs in place, so that
# Wine waits for it).
#
#   windows_installer_test.sh SETUP_EXE SCRATCH_FOLDER
set -euo pipefail
setup=$1 scratch=$2

fail() {
  echo "windows_installer_test: $*" >&2
  exit 1
}
# Wine's output ends its lines with CR.
windows() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
variable() { windows cmd /c echo "%$1%"; }
user_environment='HKCU\Environment'
machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Vornel'
# A registry PATH as it stands, "(none)" when there is none.
path_in() {
  local value
  value=$(windows reg query "$1" /v Path | sed -n 's/^ *Path  *REG_[A-Z_]*  *//p')
  [[ -n $value ]] || value="(none)"
  printf '%s' "$value"
}
set_user_path() {
  if [[ $1 == "(none)" ]]; then
    windows reg delete "$user_environment" /v Path /f >/dev/null || true
  else
    windows reg add "$user_environment" /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null
  fi
}
runs_from_path() { [[ $(windows cmd /c vornel-db --version) == "vornel-db "* ]]; }
# Runs PROGRAM with ARGUMENTS from a batch file, as cmd.exe would: /D= and
# _?= take the rest of the line unquoted, spaces included, which no argument
# Wine passes on can be.
run_line() {
  local program=$1
  shift
  printf '@"%s" %s\r\n' "$program" "$*" >"$scratch/run.bat"
  wine cmd /c "$(winepath -w "$scratch/run.bat")" </dev/null
}
# The uninstaller of FOLDER, run in place (_?=) so that Wine waits for it.
uninstall() { run_line "$1\\Uninstall.exe" /S "_?=$1"; }
mkdir -p "$scratch"
local_app_data=$(variable LOCALAPPDATA)
program_files=$(variable ProgramW6432)
user_start_menu="$(variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs"
everyones_start_menu="$(variable ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs"
user_path=$(path_in "$user_environment")
trap 'set_user_path "$user_path"' EXIT
runs_from_path && fail "vornel-db runs from the PATH before any install"

# install_and_uninstall NAME FOLDER START_MENU PATH_KEY SWITCHES...: PATH_KEY
# is the environment whose PATH gets FOLDER\bin, or "" for none.
install_and_uninstall() {
  local name=$1 folder=$2 start_menu=$3 path_key=$4
  shift 4
  local user_before machine_before unix_folder shortcut expected file
  user_before=$(path_in "$user_environment")
  machine_before=$(path_in "$machine_environment")
  run_line "$(winepath -w "$setup")" /S "$@" || fail "$name: the installer failed"
  unix_folder=$(winepath -u "$folder")
  shortcut="$(winepath -u "$start_menu")/Vornel/Vornel.lnk"
  for file in vornel.exe vornel-db.exe libgcrypt-20.dll libgpg-error-0.dll; do
    [[ -f $unix_folder/bin/$file ]] || fail "$name: no $folder\\bin\\$file"
  done
  [[ -f $shortcut ]] || fail "$name: no shortcut in $start_menu\\Vornel"
  [[ $(windows "$unix_folder/bin/vornel-db.exe" --version) == "vornel-db "* ]] ||
    fail "$name: the installed vornel-db does not run"

  for key in "$user_environment" "$machine_environment"; do
    expected=$([[ $key == "$user_environment" ]] && echo "$user_before" || echo "$machine_before")
    if [[ $key == "$path_key" ]]; then
      [[ $expected == "(none)" ]] && expected="$folder\\bin" || expected="$expected;$folder\\bin"
    fi
    [[ $(path_in "$key") == "$expected" ]] || fail "$name: $key's PATH is $(path_in "$key"), not $expected"
  done
  if [[ -n $path_key ]]; then
    runs_from_path || fail "$name: a fresh cmd.exe does not find vornel-db"
  else
    runs_from_path && fail "$name: vornel-db is on the PATH though it was not asked for"
  fi

  uninstall "$folder" || fail "$name: the uninstaller failed"
  [[ $(ls -A "$unix_folder") == Uninstall.exe ]] ||
    fail "$name: the uninstaller left $(ls -A "$unix_folder" | tr '\n' ' ')in $folder"
  rm -r "$unix_folder"
  [[ ! -e $shortcut && ! -e $(dirname "$shortcut") ]] || fail "$name: the shortcut is still there"
  [[ $(path_in "$user_environment") == "$user_before" ]] || fail "$name: the user's PATH is not as it was"
  [[ $(path_in "$machine_environment") == "$machine_before" ]] || fail "$name: the machine's PATH is not as it was"
  windows reg query "HKCU\\$uninstall_key" >/dev/null && fail "$name: the user's uninstall record is left"
  windows reg query "HKLM\\$uninstall_key" >/dev/null && fail "$name: the machine's uninstall record is left"
  echo "windows_installer_test: $name: passed"
}

install_and_uninstall "for this user" "$local_app_data\\Programs\\Vornel" "$user_start_menu" \
  "$user_environment" /CurrentUser
install_and_uninstall "for everyone" "$program_files\\Vornel" "$everyones_start_menu" \
  "$machine_environment" /AllUsers
chosen="$(winepath -w "$scratch")\\Vornel escolhido"
install_and_uninstall "without PATH, in a chosen folder" "$chosen" "$user_start_menu" "" \
  /NoPath "/D=$chosen"

# 1,200 characters: more than the installer's strings hold. Written back cut
# short, it would lose the user's own entries.
long_path=$(printf 'C:\\Ferramentas\\pasta%03d;' $(seq 1 50))
long_path=${long_path%;}
set_user_path "$long_path"
wine "$setup" /S /CurrentUser </dev/null || fail "long PATH: the installer failed"
[[ $(path_in "$user_environment") == "$long_path" ]] || fail "long PATH: the installer changed the PATH"
folder="$local_app_data\\Programs\\Vornel"
uninstall "$folder"
[[ $(path_in "$user_environment") == "$long_path" ]] || fail "long PATH: the uninstaller changed the PATH"
rm -r "$(winepath -u "$folder")"
echo "windows_installer_test: a PATH too long to change safely: passed"
