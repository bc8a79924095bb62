// Turns the summary lines of the content server and relay benchmarks into rows of the table.
//   node bench/app/components.mjs OUTPUT.txt
import { readFile } from 'node:fs/promises';

const text = await readFile(process.argv[2], 'utf8').catch(() => '');
const rows = [];
const num = (s) => Number(s).toFixed(1);
let m = /serve every file ([\d.]+) us, read every file from disk ([\d.]+) us: ratio ([\d.]+)/.exec(text);
rows.push(m
  ? `| content server: serve every embedded file (tamber://) | ${num(m[1])} µs | ${num(m[2])} µs (read the same files from disk) | ${m[3]} | ≤ 2 |`
  : '| content server: serve every embedded file | not measured (bench/assets not built) | | | ≤ 2 |');
m = /small request: relay ([\d.]+) us, direct libcurl ([\d.]+) us, ratio ([\d.]+)x/.exec(text);
if (m) rows.push(`| relay: one small request | ${num(m[1])} µs | ${num(m[2])} µs (plain libcurl) | ${m[3]} | ≤ 1.3 |`);
m = /64 MiB body: relay ([\d.]+) MiB\/s.*direct libcurl ([\d.]+) MiB\/s, ratio ([\d.]+)x/.exec(text);
if (m) rows.push(`| relay: 64 MiB body, time | ${m[1]} MiB/s | ${m[2]} MiB/s (plain libcurl) | ${m[3]} | — |`);
m = /peak memory of the worker call ([\d.]+)x the body.*JSON text ([\d.]+)x/.exec(text);
if (m) rows.push(`| relay: peak memory of a 64 MiB call, × body size | ${m[1]} (worker), ${m[2]} (with reply JSON) | 1 (the body) | ${m[1]} | < 3 |`);
if (!/small request: relay/.test(text)) rows.push('| relay | not measured (bench/relay not built) | | | |');
console.log(rows.join('\n'));
