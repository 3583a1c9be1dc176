// The bridge under sustained traffic: from inside the pages of two windows at once, many thousand
// invokes answered with a full grid page, interleaved with back-end events carrying payloads. The app
// must stay up, every call must settle with its own answer, and the app's memory must level off.
// LUMORA_SOAK_CALLS and LUMORA_SOAK_EVENTS scale the run: 20,000 and 2,000 by default.
// LUMORA_SOAK_STRESS=1 keeps every core busy with a spinning process meanwhile, the load under which
// the page process once gave up in the engine's own watchdog.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { Harness } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e-soak';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const calls = Number(process.env.LUMORA_SOAK_CALLS || 20000);
const events = Number(process.env.LUMORA_SOAK_EVENTS || 2000);
const eventBytes = 2000;
const stress = process.env.LUMORA_SOAK_STRESS === '1';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The catalogue is seeded before the app starts, so that the app's own first open of it cannot race the seeding.
const h = new Harness({
  app,
  artifacts,
  prepare: (home) => {
    const folder = join(home, 'data', 'de.lumora.app');
    mkdirSync(folder, { recursive: true });
    const seeded = spawnSync(process.env.LUMORA_SEED_CATALOG, [join(folder, 'catalog.sqlite3'), '400'], { encoding: 'utf8' });
    assert.equal(seeded.status, 0, seeded.stderr);
  },
});

const pageReady = () =>
  h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__ && location.href, {
    what: 'the page and its bridge',
  });

// In the page: listen for the soak events and get ready; the loop starts with soakStart.
function soakSetup(eventBytes) {
  const s = { issued: 0, resolved: 0, rejected: 0, wrong: 0, errors: [], received: 0, badEvents: 0, done: false };
  window.__soak = s;
  // Not ASCII only, so the text conversions on both sides are exercised.
  s.blob = 'ä€x'.repeat(eventBytes).slice(0, eventBytes);
  return window.__LUMORA__
    .listen('e2e-soak', (e) => {
      s.received += 1;
      if (!e.payload || e.payload.blob !== s.blob) s.badEvents += 1;
    })
    .then(() => true);
}

// In the page: `calls` invokes of a 200-record page, eight in flight, with `events` emits spread
// over them. Each answer must be the page its offset asks for.
function soakStart(calls, events) {
  const s = window.__soak;
  const emitEvery = Math.max(1, Math.floor(calls / Math.max(1, events)));
  let emitted = 0;
  let next = 0;
  const worker = async () => {
    while (next < calls) {
      const i = next++;
      s.issued += 1;
      if (i % emitEvery === 0 && emitted < events) {
        emitted += 1;
        window.__LUMORA__.emit('e2e-soak', { n: i, blob: s.blob }).catch((e) => s.errors.push(`emit: ${e}`));
      }
      const offset = (i % 2) * 200;
      try {
        const page = await window.__LUMORA__.invoke('list_assets', { offset, limit: 200, query: '', sortOrder: 'modified_desc' });
        s.resolved += 1;
        if (!Array.isArray(page) || page.length !== 200 || page[0].id !== 400 - offset || page[199].id !== 201 - offset) {
          s.wrong += 1;
        }
      } catch (e) {
        s.rejected += 1;
        if (s.errors.length < 5) s.errors.push(String(e));
      }
    }
  };
  Promise.all(Array.from({ length: 8 }, worker)).then(() => {
    s.done = true;
  });
  return true;
}

const progress = () => h.run(() => {
  const { blob, ...rest } = window.__soak;
  return rest;
});

// One spinning process per core, at the app's own priority, until the run ends.
const spinners = [];
const startStress = () => {
  for (let i = 0; i < availableParallelism(); i += 1) {
    spinners.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  }
};
const stopStress = () => {
  for (const child of spinners.splice(0)) child.kill('SIGKILL');
};

describe(stress ? 'the bridge under sustained traffic with every core busy' : 'the bridge under sustained traffic', () => {
  before(async () => {
    await h.start();
    await pageReady();
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, JSON.stringify(init));
  });
  after(async () => {
    stopStress();
    await h.stop();
  });

  test(`${calls} page invokes and ${events} events in two windows at once`, async () => {
    try {
      const sample = await h.run(() =>
        window.__LUMORA__
          .invoke('list_assets', { offset: 0, limit: 200, query: '', sortOrder: 'modified_desc' })
          .then((page) => JSON.stringify(page).length),
      );
      console.log(`one answer: ${sample.value} bytes of JSON`);
      const main = (await h.request('GET', h.s('/window/handles')))[0];
      const second = (await h.request('POST', h.s('/window/new'), { type: 'window' })).handle;
      const inWindow = async (handle, fn) => {
        await h.request('POST', h.s('/window'), { handle });
        return fn();
      };
      await inWindow(second, pageReady);
      for (const handle of [second, main]) {
        const ready = await inWindow(handle, () => h.run(soakSetup, eventBytes));
        assert.deepEqual(ready, { ok: true, value: true });
      }
      const perWindow = Math.floor(calls / 2);
      const eventsPerWindow = Math.floor(events / 2);
      for (const handle of [main, second]) {
        assert.deepEqual(await inWindow(handle, () => h.run(soakStart, perWindow, eventsPerWindow)), { ok: true, value: true });
      }
      const pid = h.appPid();
      assert.ok(pid, 'the app process is found');
      if (stress) startStress();
      // The second window is current: once it has 500 answers, both together have about 1,000.
      const early = Math.min(500, Math.floor(perWindow / 2));
      await h.waitFor(() => window.__soak.resolved + window.__soak.rejected, { what: 'first answers', timeoutMs: 60000 });
      let state = await progress();
      while (state.value.resolved + state.value.rejected < early) {
        await sleep(200);
        state = await progress();
      }
      const firstKiB = Harness.residentKiB(pid);
      const started = Date.now();
      const results = {};
      for (const [name, handle] of [['second', second], ['main', main]]) {
        await inWindow(handle, async () => {
          for (;;) {
            state = await progress();
            if (state.value.done) break;
            await sleep(1000);
          }
          // Every event of both windows arrives in each.
          const end = Date.now() + 30000;
          while (state.value.received < 2 * eventsPerWindow && Date.now() < end) {
            await sleep(200);
            state = await progress();
          }
          results[name] = state.value;
        });
      }
      const lastKiB = Harness.residentKiB(pid);
      stopStress();
      // Alive means answering, not only a process: the main window's page still takes a call.
      await inWindow(main, async () => {
        const alive = await h.run(() => window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 1, query: '', sortOrder: 'modified_desc' }).then((p) => p.length));
        assert.deepEqual(alive, { ok: true, value: 1 }, 'the page answers after the soak');
      });
      console.log(`soak: ${JSON.stringify(results)} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
      console.log(`app memory: ${Math.round(firstKiB / 1024)} MiB after the first 1,000 calls, ${Math.round(lastKiB / 1024)} MiB after ${calls}`);
      assert.ok(lastKiB, 'the app is still running');
      for (const [name, r] of Object.entries(results)) {
        assert.deepEqual(
          { issued: r.issued, settled: r.resolved + r.rejected, rejected: r.rejected, wrong: r.wrong, received: r.received, badEvents: r.badEvents, errors: r.errors },
          { issued: perWindow, settled: perWindow, rejected: 0, wrong: 0, received: 2 * eventsPerWindow, badEvents: 0, errors: [] },
          name,
        );
      }
      assert.ok(lastKiB - firstKiB < 96 * 1024, `memory grew by ${Math.round((lastKiB - firstKiB) / 1024)} MiB`);
    } catch (error) {
      error.message += ` (screenshot: ${await h.screenshot('failed-soak')})`;
      throw error;
    }
  });
});
