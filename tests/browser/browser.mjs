// Shared set-up for the browser checks: the system's Chromium, headless, with
// nothing reaching out to the network on its own.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const chromiumPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Every scratch folder goes when the process ends, a failed check's too.
const scratchDirs = [];
process.on('exit', () => {
  for (const dir of scratchDirs) rmSync(dir, { recursive: true, force: true });
});

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'latency-summary-browser-'));
  scratchDirs.push(dir);
  return dir;
}

// Runs latency-summary on the given raw log contents (name -> JSON Lines text)
// in a fresh directory and returns the directory.
function summarize(rawLogs) {
  const dir = scratchDir();
  const args = [];
  for (const [name, contents] of Object.entries(rawLogs)) {
    writeFileSync(join(dir, name), contents);
    args.push('-input', join(dir, name));
  }
  execFileSync(process.env.LATENCY_SUMMARY_PATH, [...args, '-output', join(dir, 'summary.jsonl')], { stdio: 'pipe' });
  return dir;
}

// The chart latency-summary writes for the raw logs.
export function chartFor(rawLogs) {
  return join(summarize(rawLogs), 'summary.html');
}

// The run report latency-stats writes for the raw logs' summary file.
export function statsReportFor(rawLogs, extraArgs = []) {
  const dir = summarize(rawLogs);
  execFileSync(process.env.LATENCY_STATS_PATH, ['-html', 'report.html', ...extraArgs, 'summary.jsonl'],
    { stdio: 'pipe', cwd: dir });
  return join(dir, 'report.html');
}

// Opens a file in a page `width` px wide and collects console errors and
// every request the page makes beyond the file itself.
export async function openPage(browser, path, width = 1280) {
  const page = await browser.newPage({ viewport: { width, height: 900 } });
  const problems = [];
  const url = pathToFileURL(path).href;
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => { if (request.url() !== url) problems.push(`request: ${request.url()}`); });
  await page.goto(url);
  return { page, problems };
}
