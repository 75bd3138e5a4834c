// What a user sees when opening latency-stats run reports in a real browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { launchBrowser, statsReportFor, openPage, scratchDir } from './browser.mjs';

const examples = process.env.EXAMPLES_DIR;
const stageColours = {
  a_processing: 'rgb(59, 130, 246)',
  a_queue: 'rgb(20, 184, 166)',
  transport_b_queue: 'rgb(245, 158, 11)',
  b_processing: 'rgb(34, 197, 94)',
};

function message(id, type, from, to, start, stages) {
  const names = ['A_APP_PREP_BEGIN', 'A_TX_SCHED', 'A_TX_SOFTWARE', 'B_RX_SOFTWARE', 'B_APP_RECV', 'B_PERSIST_END'];
  let ts = start;
  return names.map((name, i) => {
    ts += i === 0 ? 0 : stages[i - 1];
    return JSON.stringify({ ts_unix_nano: ts, event: name, message_type: type, message_id: id, from, to });
  }).join('\n');
}

// Names that would break a page that did not escape them, in a -by run.
const hostile = [
  message(1, '<script>alert(1)</script>', 'a"\'&', 'b\u2028c\u001b[2J', 1000, [40000, 9000, 900000, 80000, 600000]),
  message(2, 'chat', 'a"\'&', 'b\u2028c\u001b[2J', 5000, [50000, 7000, 1200000, 60000, 900000]),
].join('\n');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const exampleLogs = () => ({
  'node-a.jsonl': readFileSync(join(examples, 'node-a.jsonl')),
  'node-b.jsonl': readFileSync(join(examples, 'node-b.jsonl')),
});

// Each stacked bar of shares spans its track within 1 px, each share in its
// stage's colour; each share's percent written whole on its segment or beneath the bar.
async function assertSharesFill(page) {
  const bars = await page.$$eval('.share-row', (rows) => rows.map((row) => {
    const bar = row.querySelector('.share-bar');
    return {
      width: bar.getBoundingClientRect().width,
      beneath: row.querySelector('.share-beneath')?.textContent ?? '',
      shares: [...bar.children].map((share) => ({
        stage: share.dataset.stage,
        width: share.getBoundingClientRect().width,
        background: getComputedStyle(share).backgroundColor,
        title: share.title,
        text: share.textContent,
        fits: share.scrollWidth <= share.clientWidth,
      })),
    };
  }));
  assert.ok(bars.length >= 1);
  for (const bar of bars) {
    const filled = bar.shares.reduce((sum, share) => sum + share.width, 0);
    assert.ok(Math.abs(filled - bar.width) <= 1, `shares fill ${filled} of ${bar.width} px`);
    for (const share of bar.shares) {
      assert.equal(share.background, stageColours[share.stage], share.stage);
      const percent = share.title.match(/: (.*%)$/)[1];
      if (share.text) {
        assert.equal(share.text, percent);
        assert.ok(share.fits, `${share.stage}: ${share.text} does not fit its segment`);
      } else {
        assert.ok(bar.beneath.includes(`${share.title.replace(/:/, '')}`), `${share.title} not beneath: ${bar.beneath}`);
      }
    }
  }
}

// No two of a chart's text boxes ({text, x, y, w, h}) overlap.
function assertApart(boxes) {
  for (const [i, a] of boxes.entries()) {
    for (const b of boxes.slice(i + 1)) {
      const apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
      assert.ok(apart, `labels "${a.text}" and "${b.text}" overlap`);
    }
  }
}

// Each stage's spectrum: one current line inside its plot, rising from left
// to right in at most 200 points, a marker per report percentile, and no
// label of the chart covering another.
async function assertSpectraDrawn(page, percentiles, bands = percentiles) {
  const svgs = await page.$$eval('.curve svg', (elements) => elements.map((svg) => {
    const plot = svg.querySelector('rect.plot').getBBox();
    const boxes = [...svg.querySelectorAll('text')].map((text) => {
      const box = text.getBBox();
      return { text: text.textContent, x: box.x, y: box.y, w: box.width, h: box.height };
    });
    return {
      plot: { x: plot.x, y: plot.y, w: plot.width, h: plot.height },
      curves: svg.querySelectorAll('polyline.current').length,
      points: svg.querySelector('polyline.current').getAttribute('points').split(' ').map((p) => p.split(',').map(Number)),
      percentiles: svg.querySelectorAll('line.percentile').length,
      bands: [...svg.querySelectorAll('rect.interval')].map((band) => band.getBBox())
        .map((box) => ({ y: box.y, h: box.height })),
      ticks: svg.querySelectorAll('line.tick').length,
      boxes,
    };
  }));
  assert.equal(svgs.length, 6);
  for (const svg of svgs) {
    assert.equal(svg.curves, 1);
    assert.ok(svg.points.length >= 2 && svg.points.length <= 200, `${svg.points.length} points`);
    svg.points.forEach(([x, y], i) => {
      assert.ok(x >= svg.plot.x && x <= svg.plot.x + svg.plot.w && y >= svg.plot.y && y <= svg.plot.y + svg.plot.h);
      if (i > 0) assert.ok(x >= svg.points[i - 1][0] && y <= svg.points[i - 1][1], `point ${i} goes back`);
    });
    assert.equal(svg.points.at(-1)[0], svg.plot.x + svg.plot.w);
    assert.equal(svg.percentiles, percentiles);
    // Each percentile below 100 shows its 95% interval as a band inside the plot.
    assert.equal(svg.bands.length, bands);
    for (const band of svg.bands) assert.ok(band.y >= svg.plot.y - 0.1 && band.y + band.h <= svg.plot.y + svg.plot.h + 0.1);
    assert.ok(svg.ticks >= 2);
    assertApart(svg.boxes);
  }
}

// A run of `count` messages a millisecond apart whose end to end is 2.2 ms,
// but 20 ms for the ten from message `stallAt` on.
function steadyRunWithAStall(count, stallAt) {
  const lines = [];
  for (let i = 0; i < count; i++) {
    const stalled = i >= stallAt && i < stallAt + 10;
    lines.push(message(i + 1, 'chat', 'a', 'b', 1_800_000_000_000_000_000 + i * 1_000_000,
      [100000 + (i % 7) * 1000, 50000, 1000000, 50000, stalled ? 18_800_000 : 1_000_000]));
  }
  return lines.join('\n');
}

// Each chart of the card "Over time": one line each, every point inside the
// plot, at most 600 points, and the worst window marked where `worstX` says.
async function assertOverTime(page) {
  const charts = await page.$$eval('.over-time svg.series-chart', (svgs) => svgs.map((svg) => {
    const plot = svg.querySelector('rect.plot');
    const box = { x: +plot.getAttribute('x'), y: +plot.getAttribute('y'), w: +plot.getAttribute('width'), h: +plot.getAttribute('height') };
    const lines = [...svg.querySelectorAll('polyline')].map((line) => ({
      cls: line.getAttribute('class'),
      points: line.getAttribute('points').split(' ').map((p) => p.split(',').map(Number)),
    }));
    const dots = (svg.querySelector('path.max')?.getAttribute('d').match(/M/g) ?? []).length;
    const worst = svg.querySelector('rect.worst');
    return { stage: svg.dataset.stage, box, lines, dots,
      worst: worst ? +worst.getAttribute('x') + +worst.getAttribute('width') / 2 : null };
  }));
  assert.equal(charts.length, 6);
  for (const chart of charts) {
    const classes = chart.lines.map((line) => line.cls);
    assert.equal(new Set(classes).size, classes.length, `${chart.stage}: ${classes}`);
    for (const line of chart.lines) {
      assert.ok(line.points.length <= 600, `${chart.stage} ${line.cls}: ${line.points.length} points`);
      for (const [x, y] of line.points) {
        assert.ok(x >= chart.box.x && x <= chart.box.x + chart.box.w && y >= chart.box.y && y <= chart.box.y + chart.box.h,
          `${chart.stage} ${line.cls} point ${x},${y} outside the plot`);
      }
    }
    assert.ok(chart.dots >= 1 && chart.dots <= 600);
  }
  return charts;
}

test('the card over time draws each stage per window and marks the stall', async () => {
  const logs = { 'run.jsonl': steadyRunWithAStall(3000, 1500) };
  for (const [args, merged] of [[[], false], [['-window', '2ms'], true]]) {
    const { page, problems } = await openPage(browser, statsReportFor(logs, args));
    const charts = await assertOverTime(page);
    const endToEnd = charts.find((chart) => chart.stage === 'end_to_end');
    // The stall, 1.5 s into a run of 3 s, lies half-way along the axis.
    assert.ok(Math.abs(endToEnd.worst - (endToEnd.box.x + endToEnd.box.w / 2)) <= 8, `worst window at ${endToEnd.worst}`);
    const meta = await page.textContent('.over-time .meta');
    assert.equal(/greatest of 3 neighbouring windows/.test(meta), merged, meta);
    // Time ticks at round moments: whole seconds across a run of 3 s.
    const times = await page.$$eval('.over-time svg.series-messages text.time', (labels) => labels.map((l) => l.textContent));
    assert.ok(times.length >= 2 && times.length <= 6, times.join(' '));
    for (const time of times) assert.match(time, /^\d\d:\d\d:\d\d$/);
    await assertLaidOut(page, 1280);
    assert.deepEqual(problems, []);
    await page.close();
  }
  // A run of one window draws its one point.
  const { page } = await openPage(browser, statsReportFor({ 'one.jsonl': steadyRunWithAStall(1, 5) }));
  for (const chart of await assertOverTime(page)) assert.ok(chart.lines.every((line) => line.points.length === 2));
  await page.close();
});

// A run like the one above whose B clock steps forward by `size` ns from message `stepAt` on.
function steadyRunWithAClockStep(count, stepAt, size) {
  const lines = [];
  for (let i = 0; i < count; i++) {
    lines.push(message(i + 1, 'chat', 'a', 'b', 1_800_000_000_000_000_000 + i * 1_000_000,
      [100000, 50000, 1000000 + (i % 5) * 1000 + (i >= stepAt ? size : 0), 50000, 1_000_000]));
  }
  return lines.join('\n');
}

test('the card clocks draws the least gaps, a line per segment and the step', async () => {
  const { page, problems } = await openPage(browser, statsReportFor({ 'run.jsonl': steadyRunWithAClockStep(3000, 1500, 200000) }));
  const chart = await page.$eval('.clocks-card svg.clock-chart', (svg) => {
    const plot = svg.querySelector('rect.plot').getBBox();
    const dots = [...svg.querySelector('path.gap').getAttribute('d').matchAll(/M([\d.]+),([\d.]+)h0/g)]
      .map((m) => [Number(m[1]), Number(m[2])]);
    const boxes = [...svg.querySelectorAll('text')].map((text) => {
      const box = text.getBBox();
      return { text: text.textContent, x: box.x, y: box.y, w: box.width, h: box.height };
    });
    const step = svg.querySelector('path.step').getAttribute('d').match(/M([\d.]+)/)[1];
    return { plot: { x: plot.x, y: plot.y, w: plot.width, h: plot.height }, dots, boxes,
      fits: svg.querySelectorAll('path.fit').length, steps: svg.querySelectorAll('path.step').length, step: Number(step) };
  });
  assert.equal(chart.fits, 2);
  assert.equal(chart.steps, 1);
  // 1.5 s into a run of 3 s: half-way along the axis.
  assert.ok(Math.abs(chart.step - (chart.plot.x + chart.plot.w / 2)) <= 8, `step at ${chart.step}`);
  assert.ok(chart.dots.length >= 1 && chart.dots.length <= 600);
  for (const [x, y] of chart.dots) {
    assert.ok(x >= chart.plot.x && x <= chart.plot.x + chart.plot.w && y >= chart.plot.y - 0.1 && y <= chart.plot.y + chart.plot.h + 0.1,
      `dot ${x},${y} outside the plot`);
  }
  assertApart(chart.boxes);
  assert.match(await page.textContent('.clocks-card .meta'), /A clock step of \+200\.0 µs at /);
  await assertLaidOut(page, 1280);
  assert.deepEqual(problems, []);
  await page.close();
});

// Nothing wider than the page's column, and nothing beyond the viewport; a
// wide table scrolls inside its own box.
async function assertLaidOut(page, width) {
  const layout = await page.evaluate(() => {
    const main = document.querySelector('main').getBoundingClientRect();
    const outside = [...document.querySelectorAll('main *')].filter((element) => {
      if (element.closest('.table-wrap') && !element.classList.contains('table-wrap')) return false;
      const box = element.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) return false;  // an SVG <title> has no box
      return box.left < main.left - 0.5 || box.right > main.right + 0.5;
    }).map((element) => `${element.tagName} ${element.textContent.slice(0, 40)}`);
    return { mainRight: main.right, scrollWidth: document.documentElement.scrollWidth, outside };
  });
  assert.ok(layout.scrollWidth <= width, `page is ${layout.scrollWidth} px wide at ${width}`);
  assert.ok(layout.mainRight <= width);
  assert.deepEqual(layout.outside, []);
}

test('the examples report draws its shares, spectra and bars in the palette', async () => {
  const { page, problems } = await openPage(browser, statsReportFor(exampleLogs()));
  await assertSharesFill(page);
  await assertSpectraDrawn(page, 4);
  assert.equal(await page.$$eval('table tbody tr', (rows) => rows.length), 6);
  assert.equal(await page.$$eval('.bar-row', (rows) => rows.length), 6 + 4 + 1);  // missing list, slowest, its axis
  assert.match(await page.textContent('.clocks'), /B's clock is at most 732\.0 µs ahead of A's/);
  await assertLaidOut(page, 1280);
  assert.deepEqual(problems, []);
  await page.close();
});

test('crowded percentiles and a baseline keep every label clear of the others', async () => {
  const baseline = join(dirname(statsReportFor(exampleLogs())), 'summary.jsonl');
  const percentiles = '10,50,90,95,99,99.5,99.9,99.95,99.99,100';
  const report = statsReportFor({ 'run.jsonl': steadyRunWithAStall(3000, 1500) },
    ['-percentiles', percentiles, '-baseline', baseline]);
  const { page, problems } = await openPage(browser, report);
  await assertSpectraDrawn(page, 10, 9);
  assert.equal(await page.$$eval('.curve svg polyline.baseline', (lines) => lines.length), 6);
  await assertLaidOut(page, 1280);
  assert.deepEqual(problems, []);
  await page.close();
});

test('at 390 px nothing is cut off', async () => {
  const { page, problems } = await openPage(browser, statsReportFor(exampleLogs(), ['-by', 'message_type']), 390);
  await assertLaidOut(page, 390);
  assert.deepEqual(problems, []);
  await page.close();
});

test('hostile names show as text, control characters as the table shows them', async () => {
  const report = statsReportFor({ 'a.jsonl': hostile }, ['-by', 'message_type,route']);
  const { page, problems } = await openPage(browser, report);
  assert.equal(await page.$$eval('script', (scripts) => scripts.length), 0);
  const headings = await page.$$eval('h2', (elements) => elements.map((h) => h.textContent));
  assert.ok(headings.includes('Message type <script>alert(1)</script>, route a"\'& -> b\\u2028c\\x1b[2J: 1 message'), headings.join(' | '));
  assert.match(await page.textContent('.intro'), /2 messages/);
  await assertSharesFill(page);
  assert.deepEqual(problems, []);
  assert.ok(statSync(report).size < 1 << 20);
  await page.close();
});

// Reports of twelve runs whose end to end p99 steps from 2 ms to 3 ms at the seventh.
function historyWithAStep() {
  const dir = scratchDir();
  mkdirSync(join(dir, 'history'));
  for (let run = 0; run < 12; run++) {
    const p99 = (run < 6 ? 2_000_000 : 3_000_000) + (run % 3) * 10_000;
    const stage = { count: 1000, missing: 0, mean: p99 / 2, p50: p99 / 2, p99, p50_interval: [p99 / 2 - 5000, p99 / 2 + 5000],
      p99_interval: [p99 - 20_000, p99 + 20_000] };
    const report = { confidence: 95, start: run * 3_600_000_000_000, groups: [{ messages: 1000, stages: { end_to_end: stage } }] };
    writeFileSync(join(dir, 'history', `run-${String(run).padStart(2, '0')}.json`), JSON.stringify(report));
  }
  execFileSync(process.env.LATENCY_STATS_PATH, ['-history', 'history', '-html', 'report.html'], { stdio: 'pipe', cwd: dir });
  return join(dir, 'report.html');
}

test('the card history draws each run, its interval, each level and the change', async () => {
  const report = historyWithAStep();
  for (const width of [1280, 390]) {
    const { page, problems } = await openPage(browser, report, width);
    const charts = await page.$$eval('.history-series', (series) => series.map((s) => {
      const svg = s.querySelector('svg').getBoundingClientRect();
      const inside = (element) => {
        const box = element.getBoundingClientRect();
        return box.left >= svg.left - 0.5 && box.right <= svg.right + 0.5 && box.top >= svg.top - 0.5 && box.bottom <= svg.bottom + 0.5;
      };
      const drawn = [...s.querySelectorAll('circle.run, line.interval, line.level, line.change')];
      return {
        name: s.dataset.series,
        runs: s.querySelectorAll('circle.run').length,
        intervals: s.querySelectorAll('line.interval').length,
        levels: s.querySelectorAll('line.level').length,
        changes: [...s.querySelectorAll('line.change')].map((line) => line.getBoundingClientRect().x),
        sixth: s.querySelectorAll('circle.run')[5].getBoundingClientRect().x,
        seventh: s.querySelectorAll('circle.run')[6].getBoundingClientRect().x,
        inside: drawn.every(inside),
        notes: [...s.querySelectorAll('.curve-note')].map((note) => note.textContent),
      };
    }));
    assert.deepEqual(charts.map((chart) => chart.name), ['end_to_end p50', 'end_to_end p99', 'end_to_end mean']);
    for (const chart of charts) {
      assert.equal(chart.runs, 12);
      assert.equal(chart.intervals, chart.name.endsWith('mean') ? 0 : 12);  // a mean has none
      assert.equal(chart.levels, 2);
      assert.equal(chart.changes.length, 1);
      // The change is marked between the last run before it and the first after.
      assert.ok(chart.sixth < chart.changes[0] && chart.changes[0] < chart.seventh, JSON.stringify(chart));
      assert.ok(chart.inside, chart.name);
    }
    assert.match(charts[1].notes[0], /^from run 7 \(run-06\.json\): 2\.010 ms → 3\.010 ms, \+49\.8% \[/);
    await assertLaidOut(page, width);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

// The demo's run report and history page, as `make demo` writes them.
function demoPages() {
  const dir = scratchDir();
  for (const script of ['demo-run', 'demo-history']) {
    execFileSync(join(process.env.SCRIPTS_DIR, script), [process.env.DEMO_BUILD_DIR, dir], { stdio: 'pipe' });
  }
  return [join(dir, 'run', 'report.html'), join(dir, 'history.html')];
}

// A tick's value in its unit's base (ns for a duration, the number for a percent or a count).
function tickValue(text) {
  const match = /^([+-]?[0-9][0-9,]*(?:\.[0-9]+)?)\s*(ns|µs|ms|s|%)?$/.exec(text.trim());
  if (!match) return undefined;
  const scale = { ns: 1, µs: 1e3, ms: 1e6, s: 1e9 }[match[2]] ?? 1;
  return Number(match[1].replaceAll(',', '')) * scale;
}

// Ticks a whole multiple apart of a round step, 1, 2, 2.5 or 5 × 10^k.
function assertRound(values, what) {
  if (values.length < 2) return;
  const step = values[1] - values[0];
  const mantissa = step / 10 ** Math.floor(Math.log10(step) + 1e-9);
  assert.ok([1, 2, 2.5, 5].some((m) => Math.abs(mantissa - m) < 1e-6), `${what}: step ${step} of ${values}`);
  for (let i = 1; i < values.length; i++) {
    assert.ok(Math.abs(values[i] - values[i - 1] - step) < step * 1e-6, `${what}: ${values}`);
  }
  for (const v of values) assert.ok(Math.abs(v / step - Math.round(v / step)) < 1e-6, `${what}: ${v} of ${values}`);
}

test('the demo pages read at 1280 and 390 px: charts and bars span their cards, texts readable, ticks round', async () => {
  const charts = 'svg.history-chart, svg.series-chart, svg.series-messages, svg.clock-chart, svg.class-chart';
  for (const path of demoPages()) {
    for (const width of [1280, 390]) {
      const { page, problems } = await openPage(browser, path, width);
      const seen = await page.evaluate((selector) => {
        const contentWidth = (element) => {
          const card = element.closest('.card');
          const style = getComputedStyle(card);
          return card.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        };
        const spans = [...document.querySelectorAll(`.bar, .share-bar, ${selector}`)].map((element) => ({
          what: element.className.baseVal ?? element.className,
          share: element.getBoundingClientRect().width / contentWidth(element),
        }));
        const small = [...document.querySelectorAll('svg text')].filter((text) => text.getClientRects().length > 0)
          .map((text) => ({ text: text.textContent, height: text.getBoundingClientRect().height }))
          .filter((text) => text.height < 9);
        const axis = (svg) => [...svg.querySelectorAll('text[text-anchor="end"]:not(.time)')].map((text) => text.textContent);
        const ticks = [...document.querySelectorAll('svg.history-chart, svg.series-messages, svg.clock-chart')].map(axis);
        const runs = [...document.querySelectorAll('svg.history-chart')].map((svg) => ({
          ticks: svg.querySelectorAll('text.run-tick').length,
          dots: svg.querySelectorAll('circle.run').length,
          titled: [...svg.querySelectorAll('circle.run')].every((dot) => /^run \d+ \(.+: /.test(dot.textContent)),
        }));
        const overlaps = [...document.querySelectorAll(selector)].flatMap((svg) => {
          const boxes = [...svg.querySelectorAll('text')].filter((text) => text.getClientRects().length > 0)
            .map((text) => ({ text: text.textContent, box: text.getBoundingClientRect() }));
          const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 ||
            b.bottom <= a.top + 0.5;
          return boxes.flatMap((a, i) => boxes.slice(i + 1).filter((b) => !apart(a.box, b.box))
            .map((b) => `${a.text} / ${b.text}`));
        });
        const causes = [...document.querySelectorAll('.tail .bar-row')].filter((row) => row.querySelector('.bar.pair'))
          .map((row) => row.querySelector('.bar-label').textContent);
        return { spans, small, ticks, runs, causes, overlaps };
      }, charts);
      for (const span of seen.spans) {
        assert.ok(span.share > 0, `${span.what} has no width at ${width}`);
        if (width === 390) assert.ok(span.share >= 0.9, `${span.what}: ${span.share} of its card at 390`);
      }
      assert.deepEqual(seen.small, [], `texts under 9 px at ${width}`);
      assert.deepEqual(seen.overlaps, [], `texts of one chart overlapping at ${width}`);
      for (const labels of seen.ticks) assertRound(labels.map(tickValue), labels.join(' '));
      for (const run of seen.runs) {
        assert.ok(run.ticks >= 2 && run.dots >= 2 && run.titled, JSON.stringify(run));
      }
      // The demo's run plants a slow route and a stall: the tail card draws them by name.
      if (path.endsWith('report.html')) {
        assert.ok(seen.causes.some((label) => label.startsWith('route node-a-2')), seen.causes.join(' | '));
        assert.ok(seen.causes.some((label) => label.startsWith('window 00:00:02')), seen.causes.join(' | '));
      }
      await assertLaidOut(page, width);
      assert.deepEqual(problems, []);
      await page.close();
    }
  }
});
