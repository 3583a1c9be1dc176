// The bridge as the page sees it, in the real app at 100,000, 300,000 and 1,000,000 generated assets:
// 1,000 calls each of a command that reads no catalogue (the round trip alone), the first page of 200
// in the default order and a count, a fiftieth as many of the source pane's navigation (with its tree
// of 25,000 folders), and a twentieth as many of the first page in each of the 26 orders and of a
// common and a rare name word's page and count, timed inside the page. Beside each: the same call through the command table
// without the bridge, and the plainest warm SQLite query for the same answer (both measured by the
// page_catalog helper); "bridge" is what the page adds to the command. The sizes can be narrowed with
// LUMORA_BENCH_SIZES=100000,300000 and the calls with LUMORA_BENCH_CALLS.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { catalogFile } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const helper = process.env.LUMORA_PAGE_CATALOG;
const floorProgram = process.env.LUMORA_SCRIPT_FLOOR;
if (!app || !helper) throw new Error('LUMORA_APP and LUMORA_PAGE_CATALOG must name the executables');
const sizes = (process.env.LUMORA_BENCH_SIZES || '100000,300000,1000000').split(',').map(Number);
const calls = Number(process.env.LUMORA_BENCH_CALLS || 1000);
const pageArgs = { offset: 0, limit: 200, query: '', sortOrder: 'captured_desc', includeSubfolders: true };

// Runs `calls` awaited calls one after the other in the page: the mean (the page's clock may be
// coarse, the total is not), the median and the answer's size as JSON text. The calls go in rounds of
// at most 100 per script, so a slow call on a busy machine never runs into WebDriver's script limit.
async function timeInPage(h, command, args, n = calls) {
  const each = [];
  let total = 0;
  let last;
  for (let done = 0; done < n; ) {
    const k = Math.min(100, n - done);
    last = (
      await h.run(
        async (cmd, a, k) => {
          const times = [];
          let answer;
          const start = performance.now();
          for (let i = 0; i < k; i++) {
            const t = performance.now();
            answer = await window.__LUMORA__.invoke(cmd, a);
            times.push(performance.now() - t);
          }
          return { total: performance.now() - start, times, answer };
        },
        command,
        args,
        k,
      )
    ).value;
    each.push(...last.times);
    total += last.total;
    done += k;
  }
  each.sort((x, y) => x - y);
  const answer = last.answer;
  return { value: { mean: total / n, median: each[Math.floor(n / 2)], bytes: JSON.stringify(answer).length, answer } };
}
const navigationCalls = Math.max(5, Math.floor(calls / 50));
const orderCalls = Math.max(5, Math.floor(calls / 20));

// Waits until the window's start-up commands (trees, statistics, counts) have finished, so none of
// them queues ahead of a timed call: synchronous commands run one at a time, so a quick no-op answer
// means none is running. Quiet counts once the no-op stays quick over a second, as the page asks for
// some lists a moment after it shows them. Answers the seconds it waited and what the window felt
// meanwhile: every no-op's time and one first page's per round.
async function settle(h) {
  const probe = () =>
    h.run(async (args) => {
      const noops = [];
      for (let i = 0; i < 5; i++) {
        const t = performance.now();
        await window.__LUMORA__.invoke('import_progress', {});
        noops.push(performance.now() - t);
      }
      const t = performance.now();
      await window.__LUMORA__.invoke('list_assets', args);
      return { noops, page: performance.now() - t };
    }, pageArgs);
  const start = Date.now();
  const noops = [];
  const pages = [];
  let quietSince = null;
  while (Date.now() - start < 600000) {
    const answer = await probe();
    if (!answer.ok) throw new Error(`no-op failed: ${answer.message}`);
    const now = Date.now();
    const slowest = Math.max(...answer.value.noops);
    if (slowest > 5) quietSince = null;
    else if (quietSince === null) quietSince = now;
    else if (now - quietSince >= 1000) return { seconds: (quietSince - start) / 1000, noops, pages };
    noops.push(...answer.value.noops);
    pages.push(answer.value.page);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the window never went quiet');
}

const median = (list) => (list.length ? [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)] : NaN);
const f = (n) => n.toFixed(2).padStart(7);

async function measure(size) {
  const home = mkdtempSync(join(tmpdir(), 'lumora-bench-page-'));
  let below;
  const h = new Harness({
    app,
    artifacts: join(home, 'artifacts'),
    home,
    prepare: (dir) => {
      const run = spawnSync(helper, [String(size), catalogFile(dir)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      if (run.status !== 0) throw new Error(`page_catalog ${size} failed`);
      below = JSON.parse(run.stdout.trim().split('\n').pop());
    },
  });
  try {
    await h.start();
    await h.waitFor(() => !!window.__LUMORA__, { what: 'the bridge', timeoutMs: 60000 });
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the grid', timeoutMs: 120000 });
    const settled = await settle(h);
    console.log(
      `${String(size).padStart(9)}  start-up commands done ${settled.seconds.toFixed(1)} s after the first cards; ` +
        `meanwhile a no-op took ${median(settled.noops).toFixed(2)} ms and a first page ${median(settled.pages).toFixed(2)} ms (medians)`,
    );

    const noop = (await timeInPage(h, 'import_progress', {})).value;
    const page = (await timeInPage(h, 'list_assets', pageArgs)).value;
    const count = (await timeInPage(h, 'count_assets', { query: '' })).value;
    const ids = page.answer.map((r) => r.id);
    const same = JSON.stringify(ids) === JSON.stringify(below.firstIds);

    const row = (what, m, command, plain, extra = '') =>
      console.log(
        `${String(size).padStart(9)}  ${what.padEnd(32)} page ${f(m.mean)} ms (median ${f(m.median)})  command ${f(command)} ms  bridge ${f(m.mean - command)} ms` +
          (plain === null ? '' : `  plain ${f(plain)} ms  ratio ${(m.mean / plain).toFixed(2)}`) +
          extra,
      );
    row('no-op round trip', noop, below.noop, null);
    row('first page of 200', page, below.commandPage, below.plainPage, `  (${Math.round(page.bytes / 1024)} KiB${same ? '' : ', DIFFERENT ROWS'})`);
    row('count', count, below.commandCount, below.plainCount);
    const navigation = (await timeInPage(h, 'catalog_navigation', {}, navigationCalls)).value;
    row('navigation', navigation, below.commandNavigation, below.plainNavigation,
      `  (${below.folders} folders, ${Math.round(navigation.bytes / 1024)} KiB)`);

    // What the engine alone costs to carry these two answers to a bare page, over a tiny answer: the
    // least any first page or navigation pays above the no-op, whatever the app does.
    if (floorProgram) {
      const dir = mkdtempSync(join(tmpdir(), 'lumora-bench-floor-'));
      try {
        const files = [page, navigation].map((m, i) => {
          const file = join(dir, `answer-${i}.json`);
          writeFileSync(file, JSON.stringify({ ok: true, value: m.answer }));
          return file;
        });
        const run = spawnSync('xvfb-run', ['-a', floorProgram, ...files], { encoding: 'utf8', env: { ...process.env, SCRIPT_FLOOR_ROUNDS: '60' } });
        const lines = (run.stdout || '').trim().split('\n').filter(Boolean);
        ['first page of 200', 'navigation'].forEach((what, i) => {
          if (lines[i]) console.log(`${String(size).padStart(9)}  engine alone, ${what}: ${lines[i]}`);
        });
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }

    // Every order's first page: within the no-op's time and twice the plain page's.
    for (const order of below.orders) {
      const m = (await timeInPage(h, 'list_assets', { ...pageArgs, sortOrder: order.key }, orderCalls)).value;
      const budget = noop.mean + 2 * order.plain;
      row(`first page ${order.key}`, m, order.command, order.plain,
        `  budget ${f(budget)} ms${m.mean <= budget ? '' : '  OVER'}`);
    }
    // A common and a rare name word, page and count: within twice the plain trigram query and 50 ms.
    for (const word of below.words) {
      const args = { ...pageArgs, query: word.word, sortOrder: 'modified_desc' };
      const page = (await timeInPage(h, 'list_assets', args, orderCalls)).value;
      const count = (await timeInPage(h, 'count_assets', { query: word.word }, orderCalls)).value;
      const verdict = (m, plain) => `  ${m.mean <= 2 * plain && m.mean < 50 ? 'within' : 'OVER'} (2 × plain, 50 ms)`;
      row(`${word.label} word, page`, page, word.commandPage, word.plainPage, verdict(page, word.plainPage));
      row(`${word.label} word, count`, count, word.commandCount, word.plainCount, verdict(count, word.plainCount));
    }
  } finally {
    await h.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`${'assets'.padStart(9)}  mean of ${calls} calls from the page; command = the command table alone (median); plain = warm SQLite`);
for (const size of sizes) await measure(size);
