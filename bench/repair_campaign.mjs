// The damage campaign behind bench/repair.sh (see there). With
// VORNEL_KEEP_FAILED=DIR the damaged sources whose repairs fail go to DIR. Damages are found
// from the pages themselves (type byte, owner field, offset table, a
// definition's map pointer) so the campaign does not lean on the engine it
// measures; rows are counted with mdb-reader, an independent reader.
//
//   node repair_campaign.mjs VORNEL_DB NODE_MODULES_DIR ROUNDS SEED FILE...
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, truncateSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

const [tool, modules, roundsArg, seedArg, ...files] = process.argv.slice(2);
const require = createRequire(join(modules, "noop.js"));
const MDBReader = require("mdb-reader").default ?? require("mdb-reader");
const rounds = Number(roundsArg);
let seed = Number(seedArg) >>> 0;

// mulberry32: a small seeded generator, so a campaign can be run again.
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const LVAL = 0x4c41564c;

// What the campaign needs of a file's pages.
function layout(bytes) {
  const jet3 = bytes[0x14] === 0;
  const size = jet3 ? 2048 : 4096;
  const count = Math.floor(bytes.length / size);
  const rowCountAt = jet3 ? 0x08 : 0x0c;
  const pages = [];
  for (let p = 0; p < count; p++) {
    const at = p * size;
    const page = { number: p, type: bytes[at], owner: bytes.readUInt32LE(at + 4), live: [] };
    if (page.type === 1) {
      const rows = bytes.readUInt16LE(at + rowCountAt);
      for (let r = 0; r < rows && rowCountAt + 2 + 2 * r + 2 <= size; r++) {
        const entry = bytes.readUInt16LE(at + rowCountAt + 2 + 2 * r);
        if (!(entry & 0x8000)) page.live.push({ row: r, start: entry & 0x1fff });
      }
    }
    pages.push(page);
  }
  return { jet3, size, count, pages, ownedMapAt: jet3 ? 0x23 : 0x37 };
}

// One past the last byte of a live row: the start of the row stored before
// it (rows are stored from the page's end backwards), or the page's end.
function rowEnd(f, page, row) {
  const at = page.number * f.size;
  const rowCountAt = f.jet3 ? 0x08 : 0x0c;
  const rows = f.bytes.readUInt16LE(at + rowCountAt);
  let end = f.size;
  for (let r = 0; r < rows; r++) {
    const start = f.bytes.readUInt16LE(at + rowCountAt + 2 + 2 * r) & 0x1fff;
    if (start > row.start && start < end) end = start;
  }
  return end;
}

// Each kind edits `bytes` (or says how to cut the file) and returns the pages
// whose rows it may take.
const KINDS = {
  "zeroed data page": (f) => {
    const page = pick(f.pages.filter((p) => p.type === 1 && p.owner !== LVAL && p.owner > 1));
    if (!page) return null;
    f.bytes.fill(0, page.number * f.size, (page.number + 1) * f.size);
    return { lost: [page.number] };
  },
  "zeroed index page": (f) => {
    const page = pick(f.pages.filter((p) => p.type === 3 || p.type === 4));
    if (!page) return null;
    f.bytes.fill(0, page.number * f.size, (page.number + 1) * f.size);
    return { lost: [] };
  },
  "index page of another index": (f) => {
    const leaves = f.pages.filter((p) => p.type === 4);
    const from = pick(leaves), to = pick(leaves.filter((p) => from && p.owner !== from.owner));
    if (!from || !to) return null;
    f.bytes.copy(f.bytes, to.number * f.size, from.number * f.size, (from.number + 1) * f.size);
    return { lost: [] };
  },
  "flipped bytes inside a row": (f) => {
    const page = pick(f.pages.filter((p) => p.type === 1 && p.owner !== LVAL && p.owner > 1 && p.live.length));
    if (!page) return null;
    const row = pick(page.live);
    for (let i = 0; i < 4; i++) f.bytes[page.number * f.size + row.start + Math.floor(random() * 8)] ^= 0xff;
    return { lost: [page.number] };
  },
  "variable count cut short": (f) => {
    // One variable column less in a row's count: every offset still reads in order.
    const page = pick(f.pages.filter((p) => p.type === 1 && p.owner !== LVAL && p.owner > 1 && p.live.length));
    if (!page) return null;
    const row = pick(page.live);
    const at = page.number * f.size;
    const end = at + rowEnd(f, page, row);
    const columns = f.jet3 ? f.bytes[at + row.start] : f.bytes.readUInt16LE(at + row.start);
    const countAt = end - Math.ceil(columns / 8) - (f.jet3 ? 1 : 2);
    const count = f.jet3 ? f.bytes[countAt] : f.bytes.readUInt16LE(countAt);
    if (count === 0 || countAt <= at + row.start) return null;
    if (f.jet3) f.bytes[countAt] = count - 1;
    else f.bytes.writeUInt16LE(count - 1, countAt);
    return { lost: [page.number] };
  },
  "definition overwritten by another's": (f) => {
    // A table's definition page holds another table's: its rows still name the page.
    const owners = f.pages.filter((p) => p.type === 2 && p.number > 2 &&
      f.pages.some((d) => d.type === 1 && d.owner === p.number));
    const tdef = pick(owners), other = pick(f.pages.filter((p) => p.type === 2 && p.number > 2 && p !== tdef));
    if (!tdef || !other) return null;
    f.bytes.copy(f.bytes, tdef.number * f.size, other.number * f.size, (other.number + 1) * f.size);
    return { lost: f.pages.filter((d) => d.type === 1 && d.owner === tdef.number).map((d) => d.number) };
  },
  "broken long-value chain": (f) => {
    const page = pick(f.pages.filter((p) => p.type === 1 && p.owner === LVAL));
    if (!page) return null;
    f.bytes.fill(0, page.number * f.size, (page.number + 1) * f.size);
    return { lost: [] };
  },
  "long-value chain into another's": (f) => {
    // A chain row's next pointer turned to where another chain row's points:
    // two values go on through the same rows.
    const links = [];
    for (const page of f.pages.filter((p) => p.type === 1 && p.owner === LVAL)) {
      for (const slot of page.live) {
        const at = page.number * f.size + slot.start;
        if (at + 4 > f.bytes.length) continue;
        const next = f.bytes.readUInt32LE(at), target = f.pages[next >>> 8];
        if (next && target && target.owner === LVAL && target.live.some((s) => s.row === (next & 0xff)))
          links.push({ at, next });
      }
    }
    const from = pick(links), into = pick(links.filter((l) => from && l.next !== from.next));
    if (!from || !into) return null;
    f.bytes.writeUInt32LE(into.next, from.at);
    return { lost: [] };
  },
  "damaged usage map": (f) => {
    const tdefs = f.pages.filter((p) => p.type === 2 && f.pages.some((d) => d.type === 1 && d.owner === p.number));
    const tdef = pick(tdefs);
    if (!tdef) return null;
    const at = tdef.number * f.size + f.ownedMapAt;
    const row = f.bytes[at], page = f.bytes.readUIntLE(at + 1, 3);
    const map = f.pages[page];
    const slot = map && map.live.find((s) => s.row === row);
    if (!slot) return null;
    f.bytes[page * f.size + slot.start] = 0x7f;  // an unknown map type
    return { lost: [] };
  },
  "damaged table definition": (f) => {
    const tdef = pick(f.pages.filter((p) => p.type === 2 && p.number > 2 && f.pages.some((d) => d.type === 1 && d.owner === p.number)));
    if (!tdef) return null;
    f.bytes.fill(0, tdef.number * f.size, (tdef.number + 1) * f.size);
    return { lost: f.pages.filter((d) => d.type === 1 && d.owner === tdef.number).map((d) => d.number) };
  },
  "truncated file": (f) => {
    const cut = 1 + Math.floor(random() * Math.max(1, f.count / 20));
    f.length = (f.count - cut) * f.size;
    return { lost: f.pages.slice(f.count - cut).map((p) => p.number) };
  },
  "zeroed run of pages": (f) => {
    // A few consecutive pages from a user table's data page on: whatever they held.
    const first = pick(f.pages.filter((p) => p.type === 1 && p.owner !== LVAL && p.owner > 2));
    if (!first) return null;
    const run = f.pages.slice(first.number, Math.min(f.count, first.number + 2 + Math.floor(random() * 4)));
    f.bytes.fill(0, first.number * f.size, (first.number + run.length) * f.size);
    return { lost: run.map((p) => p.number) };
  },
  "zeroed catalog page": (f) => {
    // A data page of MSysObjects (its definition is page 2): the tables it named lose their rows there.
    const page = pick(f.pages.filter((p) => p.type === 1 && p.owner === 2));
    if (!page) return null;
    f.bytes.fill(0, page.number * f.size, (page.number + 1) * f.size);
    return { lost: [] };
  },
  "torn last page": (f) => {
    f.length = (f.count - 1) * f.size + f.size / 2;
    return { lost: [f.count - 1] };
  },
};

// Rows per table as mdb-reader reads them; tables it cannot read are absent.
function rowCounts(path) {
  const counts = new Map();
  let reader;
  try {
    reader = new MDBReader(readFileSync(path));
  } catch {
    return null;
  }
  for (const name of reader.getTableNames({ normalTables: true, systemTables: false })) {
    try {
      counts.set(name, reader.getTable(name).getData().length);
    } catch {}
  }
  return counts;
}

// The data pages' owners (TDEF pages) of the user tables, from MSysObjects.
function tableIds(path) {
  const reader = new MDBReader(readFileSync(path));
  const ids = new Map();
  for (const row of reader.getTable("MSysObjects").getData())
    if (row.Type === 1) ids.set(row.Name, row.Id & 0xffffff);
  return ids;
}

// Rows per user table mdbtools reads from `path` (the salvage a user has
// without Vornel); a table it cannot read counts 0. They are the rows
// mdb-export gives, one line each (-e escapes the line ends inside values),
// up to where it stops on damage, and at most the rows the table held: on
// some damage it repeats rows without end, its memory growing. Not mdb-count:
// on a damaged file it counts more rows than mdbtools can read (churn2010.accdb
// cut short: 1,782 counted, 1,474 exported).
function mdbtoolsCounts(path, held) {
  const counts = new Map();
  for (const [name, rows] of held) {
    const run = spawnSync("sh", ["-c", 'ulimit -v 4000000; timeout 60 mdb-export -H -e -b strip "$0" "$1" 2>/dev/null | wc -l',
                                 path, name], { encoding: "utf8" });
    const count = Number.parseInt(run.stdout.trim(), 10);
    counts.set(name, Math.min(rows, Number.isFinite(count) ? count : 0));
  }
  return counts;
}

function seconds(run) {
  const start = process.hrtime.bigint();
  const result = run();
  return [Number(process.hrtime.bigint() - start) / 1e9, result];
}

const work = mkdtempSync(join(tmpdir(), "vornel-repair-bench-"));
const totals = {};
let expectedRows = 0, recoveredRows = 0, repairs = 0, passed = 0, failedRepairs = 0, silentLosses = 0;
let repairSeconds = 0, compactSeconds = 0;
// Against mdbtools on the same damaged file: its rows, the repair's, per case.
let mdbtoolsRows = 0, keptOfMdbtools = 0;
const cases = [];
try {
  for (const file of files) {
    const original = readFileSync(file);
    const before = rowCounts(file);
    if (!before) continue;
    const ids = tableIds(file);
    const compacted = join(work, "compacted");
    rmSync(compacted, { force: true });
    const [compactTime] = seconds(() => execFileSync(tool, ["compact", file, compacted], { stdio: "ignore" }));
    for (const [kind, damage] of Object.entries(KINDS)) {
      for (let round = 0; round < rounds; round++) {
        const f = { ...layout(original), bytes: Buffer.from(original), length: original.length };
        const done = damage(f);
        if (!done) continue;
        const source = join(work, "damaged" + (file.endsWith(".accdb") ? ".accdb" : ".mdb"));
        const copy = join(work, "repaired" + (file.endsWith(".accdb") ? ".accdb" : ".mdb"));
        writeFileSync(source, f.bytes);
        truncateSync(source, f.length);
        rmSync(copy, { force: true });
        const [time, run] = seconds(() => spawnSync(tool, ["repair", source, copy], { encoding: "utf8" }));
        const stats = (totals[kind] ??= { repairs: 0, passed: 0, expected: 0, recovered: 0, silent: 0 });
        repairs++, stats.repairs++;
        // Rows on undamaged pages: the source's rows less those on the pages the damage hit.
        const lost = new Set(done.lost);
        let expected = 0;
        const perTable = new Map();
        for (const [name, count] of before) {
          const id = ids.get(name);
          const onLost = f.pages.filter((p) => lost.has(p.number) && p.type === 1 && p.owner === id)
            .reduce((n, p) => n + p.live.length, 0);
          // Rows whose table definition was lost no longer decode.
          const left = lost.has(id) ? 0 : Math.max(0, count - onLost);
          perTable.set(name, left);
          expected += left;
        }
        stats.expected += expected, expectedRows += expected;
        const salvage = mdbtoolsCounts(source, before);
        const salvaged = [...salvage.values()].reduce((a, b) => a + b, 0);
        stats.mdbtools = (stats.mdbtools ?? 0) + salvaged, mdbtoolsRows += salvaged;
        const against = { file: basename(file), kind, mdbtools: salvaged, kept: 0, refused: run.status !== 0 };
        cases.push(against);
        if (run.status !== 0) {
          process.stderr.write(`${basename(file)}, ${kind}: repair refused\n`);
          failedRepairs++;
          continue;
        }
        repairSeconds += time, compactSeconds += compactTime;
        const after = rowCounts(copy) ?? new Map();
        // A table whose catalog row was lost comes back named after its definition's page.
        const rowsOf = (name) => after.get(name) ?? after.get(`Tabela recuperada ${ids.get(name)}`);
        let recovered = 0;
        for (const [name, want] of perTable) recovered += Math.min(want, rowsOf(name) ?? 0);
        stats.recovered += recovered, recoveredRows += recovered;
        // A silent loss: rows gone from the copy and no loss listed.
        const kept = [...before.keys()].reduce((n, name) => n + (rowsOf(name) ?? 0), 0);
        const total = [...before.values()].reduce((n, count) => n + count, 0);
        if (kept < total && !run.stderr.trim()) {
          stats.silent++, silentLosses++;
          process.stderr.write(`${basename(file)}, ${kind}: ${total - kept} rows lost silently\n`);
        }
        for (const [name, theirs] of salvage) against.kept += Math.min(theirs, rowsOf(name) ?? 0);
        stats.keptOfMdbtools = (stats.keptOfMdbtools ?? 0) + against.kept, keptOfMdbtools += against.kept;
        const checked = spawnSync(tool, ["check", copy], { stdio: "ignore" }).status === 0;
        let exported = true;
        for (const name of after.keys())
          exported &&= spawnSync("mdb-export", [copy, name], { stdio: "ignore" }).status === 0;
        const readable = [...before.keys()].every((name) => !ids.has(name) || rowsOf(name) !== undefined ||
          !perTable.get(name));
        if (checked && exported && readable) passed++, stats.passed++;
        else if (process.env.VORNEL_KEEP_FAILED)
          execFileSync("cp", [source, join(process.env.VORNEL_KEEP_FAILED, `${basename(file)}-${kind.replaceAll(" ", "-")}`)]);
        if (!(checked && exported && readable)) process.stderr.write(`${basename(file)}, ${kind}: fails ${[checked ? "" : "check",
          exported ? "" : "mdb-export", readable ? "" : "mdb-reader"].filter(Boolean).join(", ")}\n`);
      }
    }
    process.stderr.write(`${basename(file)} done\n`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const share = (a, b) => (b ? ((100 * a) / b).toFixed(1) + "%" : "-");
console.log(`${"damage".padEnd(36)} ${"repairs".padStart(8)} ${"rows kept".padStart(10)} ` +
            `${"of mdbtools".padStart(12)} ${"pass".padStart(8)} ${"silent".padStart(7)}`);
for (const [kind, s] of Object.entries(totals))
  console.log(`${kind.padEnd(36)} ${String(s.repairs).padStart(8)} ${share(s.recovered, s.expected).padStart(10)} ` +
              `${share(s.keptOfMdbtools ?? 0, s.mdbtools ?? 0).padStart(12)} ${share(s.passed, s.repairs).padStart(8)} ` +
              `${String(s.silent).padStart(7)}`);
console.log(`rows recovered of rows on undamaged pages: ${share(recoveredRows, expectedRows)} (goal 100%)`);
console.log(`repairs passing check, mdbtools and mdb-reader: ${share(passed, repairs)} (goal 100%); ` +
            `${failedRepairs} repair(s) refused`);
console.log(`repairs that lost rows without listing a loss: ${silentLosses} (goal 0)`);
console.log(`rows kept of the rows mdbtools reads from the damaged files: ` +
            `${share(keptOfMdbtools, mdbtoolsRows)} (goal 100%)`);
// Counted per table, up to what mdbtools reads: rows it cannot read do not
// hide rows the repair dropped.
const worst = cases.map((c) => ({ ...c, short: c.mdbtools - c.kept })).filter((c) => c.short > 0)
  .sort((a, b) => b.short - a.short).slice(0, 10);
if (worst.length) console.log("worst cases (rows mdbtools reads that the repair did not keep):");
for (const c of worst)
  console.log(`  ${c.file}, ${c.kind}: ${c.kept} of ${c.mdbtools}${c.refused ? " (refused)" : ""}`);
console.log(`time of repair against compact of the undamaged file: ` +
            `${compactSeconds ? (repairSeconds / compactSeconds).toFixed(2) : "-"}`);
