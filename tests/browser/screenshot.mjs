// Renders a page and saves a screenshot of it:
// node tests/browser/screenshot.mjs chart|stats OUTPUT.png
// (the chart latency-summary writes of the bundled examples, or the run report of latency-stats -html), or
// node tests/browser/screenshot.mjs page PAGE.html OUTPUT.png (a page written before);
// 1280 px wide and the whole page, or as wide as WIDTH says and, where
// HEIGHT says, only the first HEIGHT px.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, chartFor, statsReportFor } from './browser.mjs';

const [kind, ...rest] = process.argv.slice(2);
const output = rest.at(-1);
const examples = () => {
  const dir = process.env.EXAMPLES_DIR;
  return {
    'node-a.jsonl': readFileSync(join(dir, 'node-a.jsonl')),
    'node-b.jsonl': readFileSync(join(dir, 'node-b.jsonl')),
  };
};
const path = kind === 'page' ? rest[0] : kind === 'stats' ? statsReportFor(examples()) : chartFor(examples());
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: Number(process.env.WIDTH || 1280), height: Number(process.env.HEIGHT || 900) } });
await page.goto(pathToFileURL(path).href);
await page.screenshot({ path: output, fullPage: !process.env.HEIGHT });
await browser.close();
