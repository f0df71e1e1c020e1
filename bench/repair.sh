#!/bin/bash
# Repair damage campaign: random damages of every kind (zeroed data page,
# zeroed index page, an index page of another index, flipped bytes inside a
# row, a row's variable-column count cut short, a broken long-value chain,
# a long-value chain running into another's, a damaged usage map, a damaged
# table definition, a definition page overwritten by another table's, a
# truncated file, a zeroed run of pages, a zeroed catalog page, a torn last
# page) over every corpus file that is not
# encrypted, each repaired with `vornel-db repair`.
#
#   bench/repair.sh [VORNEL_DB] [ROUNDS] [SEED]
#
# Prints, per kind and overall, the share of rows recovered out of the rows
# on undamaged pages (counted with mdb-reader; goal 100%), the share of
# repairs whose copy passes `vornel-db check`, mdb-export and mdb-reader
# (goal 100%), the repairs that lost rows without listing a loss (goal 0),
# the share of the rows mdbtools reads from each damaged file (mdb-export,
# per table) that the repair kept, with the ten worst cases (goal 100%),
# and the time of the repairs against compact of the undamaged
# files. ROUNDS damages of each kind per file (default 2); SEED makes a run
# repeatable (default 1).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$here/build/tools/vornel-db}
rounds=${2:-2}
seed=${3:-1}
corpus=${VORNEL_CORPUS:-$here/../shared/corpus}

[ -x "$tool" ] || { echo "vornel-db not found at $tool (give its path)" >&2; exit 1; }
[ -d "$here/tests/node/node_modules/mdb-reader" ] ||
  { echo "mdb-reader missing: run scripts/install-deps.sh --test" >&2; exit 1; }
command -v mdb-export > /dev/null || { echo "mdbtools missing" >&2; exit 1; }

# Encrypted files (their pages cannot be damaged by type) are left out.
mapfile -t files < <(find "$corpus" -name '*.mdb' -o -name '*.accdb' | grep -v -e password -e encrypted | sort)
node "$here/bench/repair_campaign.mjs" "$tool" "$here/tests/node/node_modules" "$rounds" "$seed" "${files[@]}"
