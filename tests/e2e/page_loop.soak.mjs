// The bridge self-test without WebDriver: the app, started without automation, pages through a
// catalogue of 400 assets by itself from its own page (LUMORA_TEST_PAGE_LOOP), so that a fault which
// WebDriver's presence would hide still shows. LUMORA_SOAK_PAGES scales the run (2,000 pages by
// default).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Harness } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e-soak';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const pages = Number(process.env.LUMORA_SOAK_PAGES || 2000);

const h = new Harness({ app, artifacts });

describe('the page-driven loop without WebDriver', () => {
  after(async () => {
    await h.stop();
  });

  test(`${pages} pages of 200 from the page itself`, async () => {
    const lines = [];
    let finished;
    const done = new Promise((resolve) => (finished = resolve));
    const child = await h.startWithoutDriver({
      env: { LUMORA_TEST_PAGE_LOOP: String(pages) },
      beforeLaunch: async () => {
        const folder = join(h.home, 'data', 'de.lumora.app');
        mkdirSync(folder, { recursive: true });
        const seeded = spawnSync(process.env.LUMORA_SEED_CATALOG, [join(folder, 'catalog.sqlite3'), '400'], { encoding: 'utf8' });
        assert.equal(seeded.status, 0, seeded.stderr);
      },
      onLine: (line) => {
        const m = /lumora page loop: (.*)$/.exec(line);
        if (!m) return;
        lines.push(m[1]);
        if (m[1].startsWith('done') || m[1].startsWith('failed')) finished(m[1]);
      },
    });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(`the app ended (${code ?? signal})`)));
    const started = Date.now();
    const outcome = await Promise.race([done, exited]);
    console.log(`page loop: ${outcome} in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    assert.equal(outcome, `done ${pages} pages of 400 assets, 0 failed`, lines.slice(-3).join(' | '));
    assert.equal(child.exitCode, null, 'the app is still running');
  });
});
