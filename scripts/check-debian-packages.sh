#!/usr/bin/env bash
# Makes the Debian packages from a build folder (build/ by default) as the
# README says, checks them with lintian, installs them as a user would
# (apt-get install ./...deb), uses them (vornel-db --version, a compaction,
# the systemd units, the manual pages and the bash completion, through the
# tests of tests/packaging), and
# removes them, checking that they leave nothing behind. Debian 12, as root.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)

rm -f "$build"/vornel*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/vornel-db_*.deb)
[[ -f ${packages[0]} ]] || { echo "cpack made no vornel-db package"; exit 1; }
[[ -f $(echo "$build"/vornel_*.deb) ]] && packages+=("$build"/vornel_*.deb)

# Errors fail; warnings are printed for whoever reads the log.
lintian --allow-root --fail-on error --tag-display-limit 0 "${packages[@]}"

# Other builds on this machine may hold dpkg's lock for a while.
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=600)
remove() { "${apt[@]}" purge vornel vornel-db >/dev/null 2>&1 || true; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "${packages[@]}" >/dev/null
installed=$(dpkg-query -L vornel-db $([[ ${#packages[@]} == 2 ]] && echo vornel))

# vornel-db needs no Qt: none of its dependencies, however deep, is Qt.
if apt-cache depends --recurse --no-recommends --no-suggests --installed vornel-db | grep -q libqt6; then
  echo "vornel-db depends on Qt"
  exit 1
fi
[[ $(vornel-db --version) == "vornel-db "* ]] || { echo "vornel-db --version failed"; exit 1; }
unit_folder=$(dirname "$(dpkg-query -L vornel-db | grep '/vornel-compact@.service$')")
(cd "$build" && bash "$here/tests/packaging/systemd_units_test.sh" "$unit_folder" "$(command -v vornel-db)" \
  "$here/tests/data/jet3/testIndexCodesV1997.mdb")
bash "$here/tests/packaging/manual_pages_test.sh" /usr/share/man $(dpkg-query -L vornel-db vornel 2>/dev/null |
  sed -n 's|^/usr/share/man/man1/\(.*\)\.1\.gz$|\1|p')
bash "$here/tests/packaging/completion_test.sh" /usr/share/bash-completion/completions/vornel-db
# The units as installed, unchanged.
systemd-analyze verify --man=no "$unit_folder/vornel-compact@srv-access.service" \
  "$unit_folder/vornel-compact@srv-access.timer"

remove
trap - EXIT
left=$(while read -r path; do if [[ -f $path ]]; then echo "$path"; fi; done <<<"$installed")
[[ -z $left ]] || { echo "removing the packages left: $left"; exit 1; }
echo "check-debian-packages: $(cd "$build" && ls vornel*.deb | tr '\n' ' ')built, lintian without errors, installed, used and removed"
