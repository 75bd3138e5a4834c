// Renders the chart of the bundled examples and saves a screenshot of it:
// node tests/browser/screenshot.mjs OUTPUT.png
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser, chartFor } from './browser.mjs';

const examples = process.env.EXAMPLES_DIR;
const chart = chartFor({
  'node-a.jsonl': readFileSync(join(examples, 'node-a.jsonl')),
  'node-b.jsonl': readFileSync(join(examples, 'node-b.jsonl')),
});
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.goto(pathToFileURL(chart).href);
await page.screenshot({ path: process.argv[2], fullPage: true });
await browser.close();
