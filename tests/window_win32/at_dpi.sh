#!/usr/bin/env bash
# Runs a program under Wine with the screen at DPI dots per inch (Wine's
# LogPixels setting), then puts the setting back; VORNEL_TEST_DPI tells the
# program what to expect. Usage: at_dpi.sh DPI PROGRAM [ARGUMENTS...]
# (WINEPREFIX set). The setting is the prefix's: nothing else that opens a
# window may run meanwhile (ctest's RESOURCE_LOCK wine_display).
set -uo pipefail
dpi=$1
shift
key='HKCU\Control Panel\Desktop'
wine reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
  { echo "could not set Wine's DPI"; exit 1; }
trap 'wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1' EXIT
VORNEL_TEST_DPI=$dpi wine "$@"
