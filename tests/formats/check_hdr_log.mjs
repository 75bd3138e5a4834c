// Reads latency-stats' HdrHistogram log with hdr-histogram-js, a decoder that
// is not ours, and holds every histogram to the run's -json report: its total
// count to the window's values of the stage, each percentile to the exact
// figure within the histogram's precision (a value below 0 is recorded as 0).
//
//   node check_hdr_log.mjs LOG JSON_REPORT DIGITS
import { readFileSync } from 'node:fs';
import { HistogramLogReader } from 'hdr-histogram-js';

const NO_TAG = 'NO TAG';  // what the reader gives an untagged histogram as its tag

const [logPath, reportPath, digitsText] = process.argv.slice(2);
const report = JSON.parse(readFileSync(reportPath, 'utf8'));
const precision = 10 ** -Number(digitsText);
const groups = new Map(report.groups.map((g) => [[g.message_type, g.route].filter((k) => k !== undefined).join('\0'), g]));
const fail = (why) => { console.error(why); process.exit(1); };

const reader = new HistogramLogReader(readFileSync(logPath, 'utf8'));
// An untagged histogram is the log's default one: all messages' end to end.
let histograms = 0, untagged = 0;
for (let histogram; (histogram = reader.nextIntervalHistogram()) !== null; histograms++) {
  const tagged = histogram.tag !== NO_TAG;
  if (!tagged) untagged++;
  const parts = (tagged ? histogram.tag : 'end_to_end').split('/').map((part) => decodeURIComponent(part));
  const stage = parts.pop();
  const group = groups.get(parts.join('\0'));
  if (!group) fail(`no group for tag ${histogram.tag}`);
  const series = group.series;
  const index = Math.round((histogram.startTimeStampMsec * 1e6 - series.start) / series.window);
  const window = series.windows.find((w) => w.index === index);
  if (!window) fail(`${histogram.tag}: no window ${index}`);
  const figures = window.stages[stage];
  if (histogram.totalCount !== figures.count) fail(`${histogram.tag} window ${index}: ${histogram.totalCount} values, the JSON ${figures.count}`);
  for (const p of [...report.percentiles, 100]) {
    const key = p === 100 ? 'max' : `p${p}`;
    if (figures[key] === undefined || figures[key] === null) continue;
    const exact = Math.max(figures[key], 0);
    const decoded = histogram.getValueAtPercentile(p);
    if (decoded < exact || decoded > exact * (1 + precision)) {
      fail(`${histogram.tag} window ${index} ${key}: decoded ${decoded}, exact ${exact}`);
    }
  }
}
if (histograms === 0) fail('no histograms');
// With no more groups than the page draws, every window of every stage of every group has its line.
if (report.groups.length <= 25) {
  const windows = report.groups.reduce((n, g) => n + (g.series?.windows ?? []).reduce(
    (m, w) => m + Object.values(w.stages).filter((s) => s.count > 0).length, 0), 0);
  if (histograms - untagged !== windows) fail(`${histograms - untagged} tagged histograms for ${windows} windows with values`);
}
const endToEndWindows = (report.groups[0].series?.windows ?? []).filter((w) => w.stages.end_to_end.count > 0).length;
if (untagged !== endToEndWindows) fail(`${untagged} untagged histograms for ${endToEndWindows} windows of end to end`);
console.log(`${histograms} histograms agree with the JSON`);
