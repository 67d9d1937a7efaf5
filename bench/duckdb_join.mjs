// Natural join (or cross join) of CSV files with DuckDB, the peer that
// bench/compare.sh times natjoin against.
//
//   node bench/duckdb_join.mjs --threads T --join natural|cross --out OUT.csv A.csv B.csv ...
//
// Each CSV file (a line of column names first) becomes a view named after the
// file, every column read as text, so values compare as strings as they do in
// natjoin. The views are joined left to right and the result is written to
// OUT.csv without a header line. Prints the number of result rows.

import { DuckDBInstance } from '@duckdb/node-api';
import path from 'node:path';

function usage(message) {
  if (message) console.error(`duckdb_join: ${message}`);
  console.error('usage: node duckdb_join.mjs --threads T --join natural|cross --out OUT.csv A.csv B.csv ...');
  process.exit(2);
}

const sqlString = (text) => `'${text.replaceAll("'", "''")}'`;
const sqlName = (text) => `"${text.replaceAll('"', '""')}"`;

const args = process.argv.slice(2);
let threads = null;
let join = 'natural';
let out = null;
const csvFiles = [];
for (let i = 0; i < args.length; ++i) {
  const a = args[i];
  if (a === '--threads') threads = args[++i];
  else if (a === '--join') join = args[++i];
  else if (a === '--out') out = args[++i];
  else if (a.startsWith('--')) usage(`unknown option ${a}`);
  else csvFiles.push(a);
}
if (!/^[1-9][0-9]*$/.test(threads ?? '')) usage('--threads needs a positive number');
if (join !== 'natural' && join !== 'cross') usage('--join is natural or cross');
if (!out) usage('--out is missing');
if (csvFiles.length < 1) usage('no CSV files');

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
try {
  await connection.run(`SET threads=${threads}`);
  const names = [];
  for (const file of csvFiles) {
    const name = path.basename(file, '.csv');
    names.push(sqlName(name));
    await connection.run(
      `CREATE VIEW ${sqlName(name)} AS SELECT * FROM read_csv(${sqlString(file)}, ` +
        `header=true, delim=',', all_varchar=true)`);
  }
  const joined = names.join(join === 'natural' ? ' NATURAL JOIN ' : ' CROSS JOIN ');
  const reader = await connection.runAndReadAll(
    `COPY (SELECT * FROM ${joined}) TO ${sqlString(out)} (FORMAT csv, HEADER false)`);
  console.log(String(reader.getRows()[0][0]));
} finally {
  connection.closeSync();
  instance.closeSync();
}
