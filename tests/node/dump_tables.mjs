// Reads a database with mdb-reader, an independent reader, for the tests.
//
//   node dump_tables.mjs dump FILE [PASSWORD]
//       every table, system tables included, as one JSON line each:
//       {"table": name, "columns": [...], "rows": [[...], ...]}
//   node dump_tables.mjs compare SOURCE COPY [PASSWORD]
//       whether COPY holds the same tables, columns and rows as SOURCE, rows
//       compared as sorted lists, with the columns that hold table ids
//       mapped from the source's ids to the copy's (a compaction renumbers
//       them); prints each difference, exit status 1 when there is one.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const ID_COLUMNS = {
  MSysObjects: ["Id", "ParentId"],
  MSysACEs: ["ObjectId"],
  MSysComplexColumns: ["ConceptualTableID", "FlatTableID", "ComplexTypeObjectID"],
  MSysNavPaneObjectIDs: ["Id"],
  MSysNavPaneGroupToObjects: ["ObjectID"],
  MSysNavPaneGroups: ["ObjectID"],
  MSysNavPaneGroupCategories: ["SelectedObjectID"],
};

function plain(value) {
  if (value === null || value === undefined) return null;
  if (Buffer.isBuffer(value)) return value.toString("hex");
  if (value instanceof Date) return value.toISOString();
  if (typeof value === "bigint") return value.toString();
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value === "object") {
    const out = {};
    for (const key of Object.keys(value)) out[key] = plain(value[key]);
    return out;
  }
  return value;
}

function readTables(file, password) {
  const reader = new MDBReader(readFileSync(file), password ? { password } : {});
  const names = reader.getTableNames({ normalTables: true, systemTables: true, linkedTables: false });
  const tables = new Map();
  for (const name of names) {
    try {
      const table = reader.getTable(name);
      const columns = table.getColumnNames();
      const rows = table.getData().map((row) => columns.map((column) => plain(row[column])));
      tables.set(name, { columns, rows });
    } catch (error) {
      // Column types mdb-reader does not know (some system tables).
      tables.set(name, { unreadable: String(error.message) });
    }
  }
  return tables;
}

// Old table id -> new one, matched by the tables' names.
function idMapping(source, copy) {
  const ids = (tables) => {
    const catalog = tables.get("MSysObjects");
    if (!catalog || catalog.unreadable) return new Map();
    const at = (name) => catalog.columns.indexOf(name);
    const byName = new Map();
    for (const row of catalog.rows)
      if (row[at("Type")] === 1) byName.set(row[at("Name")], row[at("Id")]);
    return byName;
  };
  const before = ids(source);
  const after = ids(copy);
  const mapping = new Map();
  for (const [name, id] of before) if (after.has(name)) mapping.set(id, after.get(name));
  return mapping;
}

function compare(sourceFile, copyFile, password) {
  const source = readTables(sourceFile, password);
  const copy = readTables(copyFile, password);
  const mapping = idMapping(source, copy);
  const problems = [];
  let skipped = 0;
  for (const [name, table] of source) {
    const copied = copy.get(name);
    if (!copied) {
      problems.push(`table ${name} missing from the copy`);
      continue;
    }
    if (table.unreadable) {
      // Unreadable in the source too: the reader's limit, not the copy's.
      if (!copied.unreadable) problems.push(`table ${name}: readable only in the copy`);
      skipped += 1;
      continue;
    }
    if (copied.unreadable) {
      problems.push(`table ${name}: unreadable in the copy (${copied.unreadable})`);
      continue;
    }
    if (JSON.stringify(table.columns) !== JSON.stringify(copied.columns)) {
      problems.push(`table ${name}: columns differ`);
      continue;
    }
    const idAt = (ID_COLUMNS[name] || []).map((c) => table.columns.indexOf(c)).filter((i) => i >= 0);
    const renumbered = table.rows.map((row) =>
      row.map((value, i) => (idAt.includes(i) && mapping.has(value) ? mapping.get(value) : value)));
    const key = (rows) => rows.map((row) => JSON.stringify(row)).sort();
    const want = key(renumbered);
    const got = key(copied.rows);
    if (want.length !== got.length) {
      problems.push(`table ${name}: ${got.length} rows instead of ${want.length}`);
      continue;
    }
    const differs = want.findIndex((row, i) => row !== got[i]);
    if (differs >= 0) problems.push(`table ${name}: row ${want[differs]} became ${got[differs]}`);
  }
  for (const name of copy.keys()) if (!source.has(name)) problems.push(`extra table ${name}`);
  for (const problem of problems) console.log(problem);
  console.log(`${source.size - skipped} tables compared (${skipped} unreadable by mdb-reader in ` +
              `both), ${problems.length} differences`);
  return problems.length === 0;
}

const [mode, ...args] = process.argv.slice(2);
if (mode === "dump" && args.length >= 1) {
  for (const [name, table] of readTables(args[0], args[1]))
    console.log(JSON.stringify({ table: name, ...table }));
} else if (mode === "compare" && args.length >= 2) {
  process.exit(compare(args[0], args[1], args[2]) ? 0 : 1);
} else {
  console.error("usage: node dump_tables.mjs dump FILE [PASSWORD] | compare SOURCE COPY [PASSWORD]");
  process.exit(2);
}
