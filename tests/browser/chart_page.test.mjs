// What a user sees when opening generated chart pages in a real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, chartFor, openPage } from './browser.mjs';

const examples = process.env.EXAMPLES_DIR;
const stageColours = {
  'A processing': 'rgb(59, 130, 246)',
  'A queue': 'rgb(20, 184, 166)',
  'Transport + B queue': 'rgb(245, 158, 11)',
  'B processing': 'rgb(34, 197, 94)',
  'Unknown / missing': 'rgb(148, 163, 184)',
};
const trackColour = 'rgb(232, 237, 245)';

function event(name, ts, id, extra = {}) {
  return JSON.stringify({ ts_unix_nano: ts, event: name, message_type: 'chat', message_id: id, from: 'a', to: 'b', ...extra });
}

// Stages that add up to more than end to end (a negative queue is left out),
// and a file name too long to fit on a line unbroken.
const scaledAndLong = [
  event('A_APP_PREP_BEGIN', 0, 1), event('A_TX_SCHED', 5000000, 1), event('A_TX_SOFTWARE', 3000000, 1),
  event('B_APP_RECV', 8000000, 1), event('B_PERSIST_END', 10000000, 1),
  event('A_APP_PREP_BEGIN', 0, 2, { message_type: 'file', file_name: 'x'.repeat(400) + '.bin' }),
  event('B_PERSIST_END', 2000000, 2, { message_type: 'file' }),
].join('\n');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const open = (chartPath) => openPage(browser, chartPath);

async function statValues(page) {
  return page.$$eval('.stat', (cards) => cards.map((card) => [
    card.querySelector('.stat-label').textContent, card.querySelector('.stat-value').textContent]));
}

async function bars(page) {
  return page.$$eval('.row .bar', (barElements) => barElements.map((bar) => ({
    width: bar.getBoundingClientRect().width,
    background: getComputedStyle(bar).backgroundColor,
    segments: [...bar.children].map((segment) => ({
      label: segment.title.slice(0, segment.title.lastIndexOf(': ')),
      width: segment.getBoundingClientRect().width,
      height: segment.getBoundingClientRect().height,
      background: getComputedStyle(segment).backgroundColor,
    })),
  })));
}

function assertBarsFilled(rows) {
  for (const bar of rows.filter((row) => row.segments.length > 0)) {
    const filled = bar.segments.reduce((sum, segment) => sum + segment.width, 0);
    assert.ok(Math.abs(filled - bar.width) <= 1, `segments fill ${filled} of ${bar.width} px`);
    for (const segment of bar.segments) {
      assert.equal(segment.background, stageColours[segment.label], segment.label);
      assert.equal(segment.height, 24);
    }
  }
}

// Nothing sticks out of the 1120 px column, and the page never scrolls sideways.
async function assertWithinColumn(page) {
  const layout = await page.evaluate(() => {
    const main = document.querySelector('main').getBoundingClientRect();
    const outside = [...document.querySelectorAll('main *')].filter((element) => {
      const box = element.getBoundingClientRect();
      return box.left < main.left - 0.5 || box.right > main.right + 0.5;
    }).map((element) => element.className || element.tagName);
    return { mainWidth: main.width, scrollWidth: document.documentElement.scrollWidth, outside };
  });
  assert.equal(layout.mainWidth, 1120);
  assert.ok(layout.scrollWidth <= 1280, `page is ${layout.scrollWidth} px wide`);
  assert.deepEqual(layout.outside, []);
}

test('the examples chart shows its statistics and full, coloured bars', async () => {
  const chart = chartFor({
    'node-a.jsonl': readFileSync(join(examples, 'node-a.jsonl')),
    'node-b.jsonl': readFileSync(join(examples, 'node-b.jsonl')),
  });
  const { page, problems } = await open(chart);
  assert.deepEqual(await statValues(page), [
    ['Messages', '6'], ['With End-To-End', '4'], ['Average End-To-End', '3.908 ms'], ['Max End-To-End', '9.870 ms']]);
  assert.equal(await page.$$eval('.legend > .legend-item', (items) => items.length), 5);
  const rows = await bars(page);
  assert.equal(rows.length, 6);
  assertBarsFilled(rows);
  const empty = rows.filter((row) => row.segments.length === 0);
  assert.equal(empty.length, 2);
  for (const bar of empty) assert.equal(bar.background, trackColour);
  assert.ok(rows.some((row) => row.segments.some((segment) => segment.label === 'Unknown / missing')));
  await assertWithinColumn(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test('stages beyond end to end are scaled to fill the bar, long names wrap', async () => {
  const { page, problems } = await open(chartFor({ 'a.jsonl': scaledAndLong }));
  const rows = await bars(page);
  assert.equal(rows[0].segments.length, 3);
  assertBarsFilled(rows);
  await assertWithinColumn(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test('no summaries shows the empty state', async () => {
  const { page, problems } = await open(chartFor({ 'a.jsonl': '{"event":"NODE_START"}\n' }));
  assert.deepEqual(await statValues(page), [
    ['Messages', '0'], ['With End-To-End', '0'], ['Average End-To-End', 'n/a'], ['Max End-To-End', 'n/a']]);
  assert.equal(await page.textContent('.empty'), 'No summarized messages were available for chart rendering.');
  assert.equal(await page.$$eval('.row', (rows) => rows.length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
