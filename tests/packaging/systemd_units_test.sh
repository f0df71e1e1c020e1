#!/usr/bin/env bash
# vornel-compact@.service and .timer as systemd would take them, short of
# PID 1: `systemd-analyze verify` checks both for a folder whose name needs
# escaping, then the command the service gives (ExecStart with %f and the
# options of its .conf expanded) runs on a real folder inside a sandbox like
# the unit's (every mount read-only but the folder, a private /tmp and
# /var/tmp, no new privileges). A folder with one database to compact and
# one that is not a database ends in a status the unit counts as success
# (3), the database compacted; a folder without databases fails the unit.
# Left to a machine where systemd runs: the timer firing, User=, and
# systemd's own sandbox.
#
#   systemd_units_test.sh UNIT_FOLDER VORNEL_DB DATABASE [--man]
# runs copies of the units that call VORNEL_DB and read their .conf from a
# folder of the test's; --man lets verify check the manual page they name.
set -euo pipefail
units=$1 vornel_db=$2 database=$3
man=no
[[ ${4:-} == --man ]] && man=yes

# Said on the test's own stderr, also from a step whose output goes to a log.
exec 3>&2
fail() {
  echo "systemd_units_test: $*" >&3
  exit 1
}

# Not under /tmp: the sandbox puts a private /tmp over it.
work=$(mktemp -d "$PWD/systemd-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder="$work/srv/access-2020 contas"
empty="$work/srv/vazia"
mkdir -p "$folder" "$empty" "$work/units" "$work/etc"
cp "$database" "$folder/contas.mdb"
echo "não é um banco de dados" >"$folder/lixo.mdb"
sed -e "s|/etc/vornel/|$work/etc/|" -e "s|^ExecStart=vornel-db |ExecStart=$vornel_db |" \
  "$units/vornel-compact@.service" >"$work/units/vornel-compact@.service"
cp "$units/vornel-compact@.timer" "$work/units/"

instance=$(systemd-escape --path "$folder")
echo "VORNEL_OPTIONS=--ext mdb --jobs 1" >"$work/etc/$instance.conf"
report=$(systemd-analyze verify --man=$man "$work/units/vornel-compact@$instance.service" \
  "$work/units/vornel-compact@$instance.timer" 2>&1) || fail "systemd-analyze verify: $report"
[[ -z $report ]] || fail "systemd-analyze verify: $report"

# The unit's command for INSTANCE, as systemd expands it: %f the folder,
# $VORNEL_OPTIONS its .conf's options split at spaces.
unit_command() {
  local instance=$1 word options=""
  [[ -f $work/etc/$instance.conf ]] && options=$(sed -n 's/^VORNEL_OPTIONS=//p' "$work/etc/$instance.conf")
  command=()
  set -f
  for word in $(sed -n 's/^ExecStart=//p' "$work/units/vornel-compact@.service"); do
    case $word in
      %f) command+=("$(systemd-escape --unescape --path "$instance")") ;;
      '$VORNEL_OPTIONS') command+=($options) ;;
      %*) fail "a specifier this test does not expand: $word" ;;
      *) command+=("$word") ;;
    esac
  done
  set +f
}

# The value of the service's DIRECTIVE, %f expanded for INSTANCE.
directive() {
  local value
  value=$(sed -n "s/^$1=//p" "$work/units/vornel-compact@.service")
  printf '%s' "${value//%f/$(systemd-escape --unescape --path "$2")}"
}

# Runs the unit's command for INSTANCE in the sandbox the unit asks for:
# ProtectSystem=strict (every mount read-only), ReadWritePaths (writable
# again), PrivateTmp (empty /tmp and /var/tmp of its own), NoNewPrivileges.
run_unit() {
  unit_command "$1"
  local unshare=(unshare --mount --propagation private)
  ((EUID == 0)) || unshare+=(--user --map-root-user)
  "${unshare[@]}" bash -c '
    protect=$1 writable=$2 private_tmp=$3 no_new_privileges=$4
    shift 4
    if [[ $protect == strict ]]; then
      findmnt -rno TARGET | grep -v -e "^/proc" -e "^/sys" -e "^/dev" | while read -r mount; do
        mount -o remount,bind,ro "$(printf "%b" "$mount")" 2>/dev/null || true
      done
    fi
    if [[ -n $writable ]]; then
      mount --bind "$writable" "$writable" && mount -o remount,bind,rw "$writable"
    fi
    if [[ $private_tmp == yes ]]; then
      mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /var/tmp
    fi
    privileges=()
    [[ $no_new_privileges == yes ]] && privileges=(setpriv --no-new-privs)
    cd / && exec "${privileges[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin "$@" </dev/null
  ' sandbox "$(directive ProtectSystem "$1")" "$(directive ReadWritePaths "$1")" \
    "$(directive PrivateTmp "$1")" "$(directive NoNewPrivileges "$1")" "${command[@]}"
}

success_statuses=" 0 $(sed -n 's/^SuccessExitStatus=//p' "$work/units/vornel-compact@.service") "

status=0
run_unit "$instance" >"$work/log" 2>&1 || status=$?
[[ $status == 3 ]] || fail "a folder with a database skipped ended in $status, not 3: $(cat "$work/log")"
[[ $success_statuses == *" 3 "* ]] || fail "the unit counts status 3 as a failure"
[[ -f $folder/contas.old ]] || fail "contas.mdb was not compacted (no backup contas.old): $(cat "$work/log")"
cmp -s "$database" "$folder/contas.old" || fail "contas.old is not the original database"
[[ $(cat "$folder/lixo.mdb") == "não é um banco de dados" ]] || fail "lixo.mdb was changed"

status=0
run_unit "$(systemd-escape --path "$empty")" >"$work/log" 2>&1 || status=$?
[[ $status == 4 ]] || fail "a folder without databases ended in $status, not 4: $(cat "$work/log")"
[[ $success_statuses != *" 4 "* ]] || fail "the unit counts a folder without databases as a success"
echo "systemd_units_test: passed"
