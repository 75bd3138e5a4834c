// Shared set-up for the browser checks: the system's Chromium, headless, with
// nothing reaching out to the network on its own.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromiumPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Runs latency-summary on the given raw log contents (name -> JSON Lines text)
// in a fresh directory and returns the path of the chart it wrote.
export function chartFor(rawLogs) {
  const dir = mkdtempSync(join(tmpdir(), 'latency-summary-browser-'));
  const args = [];
  for (const [name, contents] of Object.entries(rawLogs)) {
    writeFileSync(join(dir, name), contents);
    args.push('-input', join(dir, name));
  }
  execFileSync(process.env.LATENCY_SUMMARY_PATH, [...args, '-output', join(dir, 'summary.jsonl')], { stdio: 'pipe' });
  return join(dir, 'summary.html');
}
