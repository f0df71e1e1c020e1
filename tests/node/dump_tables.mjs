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
// mdb-reader's own readers of one value, for the data of calculated columns.
import { getColumnType } from "./node_modules/mdb-reader/lib/node/column.js";
import { readFieldValue } from "./node_modules/mdb-reader/lib/node/data/index.js";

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

// Calculated columns (Access 2010+) are unknown to mdb-reader 3.2.0, its
// newest release: it reads their wrapped values as if they were plain ones.
// Here each one is handed to it as bytes (its type byte in a copy of the file
// made Binary, or OLE for a Memo result, declared Text 0 bytes long), then
// unwrapped (16 bytes, a 4-byte little-endian data length, the data) and the
// data read by mdb-reader's reader of the result type, which the column's
// ResultType property names.
const PAGE_SIZE = 4096;  // calculated columns exist in ACE files only
const CALCULATED = 0xc0; // extra flags of the column block
const TYPE_BOOLEAN = 0x01, TYPE_TEXT = 0x0a, TYPE_OLE = 0x0b, TYPE_MEMO = 0x0c,
  TYPE_BINARY = 0x09, TYPE_NUMERIC = 0x10;

// File offset of byte `at` of the definition stream starting at `page`.
function streamOffsets(file, page) {
  const pages = [page];
  for (let next = file.readUInt32LE(page * PAGE_SIZE + 4); next !== 0 && pages.length < 64;
       next = file.readUInt32LE(next * PAGE_SIZE + 4)) {
    pages.push(next);
  }
  return (at) => {
    if (at < PAGE_SIZE) return page * PAGE_SIZE + at;
    const rest = at - PAGE_SIZE;
    return pages[1 + Math.floor(rest / (PAGE_SIZE - 8))] * PAGE_SIZE + 8 + (rest % (PAGE_SIZE - 8));
  };
}

// Result type by column name, from a property blob (MSysObjects.LvProp).
function resultTypes(blob) {
  const types = new Map();
  if (!blob || blob.length < 4) return types;
  const names = [];
  for (let at = 4; at + 6 <= blob.length;) {
    const length = blob.readUInt32LE(at);
    const kind = blob.readUInt16LE(at + 4);
    if (length < 6) break;
    const chunk = blob.subarray(at, at + length);
    if (kind === 0x80) {
      for (let p = 6; p + 2 <= chunk.length; p += 2 + chunk.readUInt16LE(p))
        names.push(chunk.subarray(p + 2, p + 2 + chunk.readUInt16LE(p)).toString("utf16le"));
    } else {
      const column = chunk.subarray(12, 12 + chunk.readUInt16LE(10)).toString("utf16le");
      for (let p = 6 + chunk.readUInt32LE(6); p + 8 <= chunk.length; p += chunk.readUInt16LE(p)) {
        if (chunk.readUInt16LE(p) === 0) break;
        if (names[chunk.readUInt16LE(p + 4)] === "ResultType") types.set(column, chunk[p + 8]);
      }
    }
    at += length;
  }
  return types;
}

// Turns the calculated columns of every table into bytes in `file` (a copy);
// returns table name -> column name -> result type.
function exposeCalculatedColumns(file, reader) {
  const calculated = new Map();
  if (file.readUInt8(0x14) < 3) return calculated;  // before ACE 2010
  for (const row of reader.getTable("MSysObjects").getData()) {
    if (row.Type !== 1 || (row.Flags & 0x80000002) !== 0) continue;
    const page = row.Id & 0xffffff;
    const at = streamOffsets(file, page);
    const u16 = (k) => file.readUInt16LE(at(k)) ;
    const columnCount = u16(0x2d);
    const realIndexes = file.readUInt32LE(at(0x33));
    const columnsStart = 0x3f + 12 * realIndexes;
    let name = columnsStart + 25 * columnCount;
    const types = resultTypes(row.LvProp);
    const columns = new Map();
    for (let c = 0; c < columnCount; c++) {
      const block = columnsStart + 25 * c;
      const nameLength = u16(name);
      const nameBytes = Buffer.from(Array.from({ length: nameLength }, (_, k) => file[at(name + 2 + k)]));
      name += 2 + nameLength;
      if (!(file[at(block + 16)] & CALCULATED)) continue;
      const declared = file[at(block)];
      const memo = declared === TYPE_MEMO || (declared === TYPE_TEXT && u16(block + 23) === 0);
      file[at(block)] = memo ? TYPE_OLE : TYPE_BINARY;
      columns.set(nameBytes.toString("utf16le"), types.get(nameBytes.toString("utf16le")) ?? declared);
    }
    if (columns.size > 0) calculated.set(row.Name, columns);
  }
  return calculated;
}

// The value of a calculated column from its wrapped bytes.
function calculatedValue(wrapped, resultType) {
  if (!Buffer.isBuffer(wrapped) || wrapped.length < 20) return wrapped;
  const data = wrapped.subarray(20, 20 + wrapped.readUInt32LE(16));
  if (resultType === TYPE_BOOLEAN) return data[0] !== 0;
  const format = { textEncoding: "ucs-2" };
  if (resultType === TYPE_NUMERIC) {
    // 2 bytes, scale, sign, high 32 bits, low 64 bits (both little-endian),
    // given to mdb-reader in a Numeric column's form.
    const numeric = Buffer.alloc(17);
    numeric[0] = data[3];
    data.copy(numeric, 5, 4, 8);
    data.copy(numeric, 9, 12, 16);
    data.copy(numeric, 13, 8, 12);
    return readFieldValue(numeric, { type: "numeric", scale: data[2] }, { format });
  }
  const type = getColumnType(resultType === TYPE_MEMO ? TYPE_TEXT : resultType);
  return readFieldValue(data, { type }, { format });
}

function readTables(file, password) {
  let reader = new MDBReader(readFileSync(file), password ? { password } : {});
  let calculated = new Map();
  if (!password) {
    const exposed = readFileSync(file);
    calculated = exposeCalculatedColumns(exposed, reader);
    if (calculated.size > 0) reader = new MDBReader(exposed);
  }
  const names = reader.getTableNames({ normalTables: true, systemTables: true, linkedTables: false });
  const tables = new Map();
  for (const name of names) {
    try {
      const table = reader.getTable(name);
      const columns = table.getColumnNames();
      const results = calculated.get(name) ?? new Map();
      const rows = table.getData().map((row) => columns.map((column) =>
        plain(results.has(column) ? calculatedValue(row[column], results.get(column)) : row[column])));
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
