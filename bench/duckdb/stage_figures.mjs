// The per-stage figures latency-stats gives of all messages of a summary file
// (count, min, max, mean rounded half away from zero, p50, p90, p99 and p99.9
// by nearest rank), computed by DuckDB on every core, for the bench to time
// beside latency-stats:
//   node bench/duckdb/stage_figures.mjs SUMMARY.jsonl [LATENCY_STATS_JSON]
// With a latency-stats -json report as well, it checks that the figures are
// the same and exits 1 where one differs.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const stages = {
  a_processing: 'a_processing_latency_ns',
  a_queue: 'a_queue_latency_ns',
  transport_b_queue: 'a_b_transport_propagation_b_queue_latency_ns',
  b_kernel_receive_path: 'b_kernel_receive_path_latency_ns',
  b_processing: 'b_processing_latency_ns',
  end_to_end: 'end_to_end_latency_ns',
};
const percentiles = { p50: 0.5, p90: 0.9, p99: 0.99, 'p99.9': 0.999 };

const [summary, report] = process.argv.slice(2);
const columns = Object.values(stages).map((field) => `'${field}': 'BIGINT'`).join(', ');
// Nearest rank: the value at rank ceil(p n) of the n ascending.
const figures = (field) => `SELECT '${field}' AS field, count(${field}) AS count, min(${field}) AS min,
    max(${field}) AS max, sum(${field})::HUGEINT AS total,
    ${Object.entries(percentiles).map(([name, p]) =>
      `list_sort(list(${field}))[greatest(1, ceil(${p} * count(${field}))::BIGINT)] AS "${name}"`).join(', ')}
  FROM lines`;
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(`CREATE TEMP TABLE lines AS SELECT * FROM read_json('${summary.replaceAll("'", "''")}',
  format = 'newline_delimited', columns = {${columns}})`);
const result = {};
for (const [stage, field] of Object.entries(stages)) {
  const row = (await (await connection.runAndReadAll(figures(field))).getRowObjectsJS())[0];
  const count = BigInt(row.count);
  const total = BigInt(row.total ?? 0);
  // Half away from zero, in whole numbers, as latency-stats rounds the exact sum.
  const mean = count === 0n ? null : total >= 0n ? (2n * total + count) / (2n * count) : -((-2n * total + count) / (2n * count));
  result[stage] = { count, min: row.min, max: row.max, mean };
  for (const name of Object.keys(percentiles)) result[stage][name] = row[name];
}
const text = (value) => (value === null || value === undefined ? 'null' : String(value));
if (!report) {
  console.log(JSON.stringify(result, (_, value) => (typeof value === 'bigint' ? String(value) : value)));
} else {
  const theirs = JSON.parse(readFileSync(report, 'utf8')).groups[0].stages;
  const differ = [];
  for (const [stage, figuresOf] of Object.entries(result)) {
    for (const [name, value] of Object.entries(figuresOf)) {
      if (text(value) !== text(theirs[stage][name])) differ.push(`${stage} ${name}: ${text(value)} against ${text(theirs[stage][name])}`);
    }
  }
  if (differ.length > 0) {
    console.error(differ.join('\n'));
    process.exit(1);
  }
  console.log('the same figures');
}
