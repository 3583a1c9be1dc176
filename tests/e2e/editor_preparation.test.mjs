// Editor data prepared in the background through the real app: prepare_editor_data on an imported
// video, editor_preparation_status polled until the run ends, and editor_data_availability then
// naming the video (and not a photo beside it). Then the same from the folder menu, followed in the
// window's preparation panel, paused and resumed there, until the status line reports the end.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-preparation-'));
const scenario = scenarioOf(h);
const ids = {};

describe('editor preparation in the real app', () => {
  before(async () => {
    const ffmpeg = ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi'];
    runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc2=size=320x180:rate=25:duration=6', '-f', 'lavfi', '-i',
      'sine=duration=6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
      '-shortest', join(files, 'clip.mp4')]);
    runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc2=size=64x48', '-frames:v', '1', join(files, 'photo.png')]);
    mkdirSync(join(files, 'serie'));
    // Six episodes: the run lasts long enough to be paused from its panel.
    for (let i = 1; i <= 6; i++)
      runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc2=size=320x180:rate=25:duration=3', '-c:v', 'libx264', '-preset',
        'ultrafast', '-pix_fmt', 'yuv420p', join(files, 'serie', `folge-${i}.mp4`)]);
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), files);
    assert.deepEqual(started, { ok: true, value: null });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, {
      what: 'the import',
      timeoutMs: 90000,
    });
    const listed = await h.run(() =>
      window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc' }));
    assert.equal(listed.ok, true, listed.message);
    for (const asset of listed.value.assets ?? listed.value) ids[asset.filename] = asset.id;
    assert.ok(ids['clip.mp4'] && ids['photo.png'] && ids['folge-6.mp4'], JSON.stringify(listed.value).slice(0, 300));
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('a prepared video becomes available', async () => {
    const before = await h.run(
      (list) => window.__LUMORA__.invoke('editor_data_availability', { assetIds: list }),
      [ids['clip.mp4'], ids['photo.png']],
    );
    assert.deepEqual(before, { ok: true, value: [] });

    const started = await h.run(
      (list) => window.__LUMORA__.invoke('prepare_editor_data', { assetIds: list }),
      [ids['clip.mp4'], ids['photo.png']],
    );
    assert.equal(started.ok, true, started.message);
    assert.equal(started.value.total, 1);
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('editor_preparation_status', {})).running, {
      what: 'the preparation',
      timeoutMs: 120000,
    });
    const status = await h.run(() => window.__LUMORA__.invoke('editor_preparation_status', {}));
    assert.equal(status.ok, true, status.message);
    assert.equal(status.value.stage, 'Fertig');
    assert.equal(status.value.completed, 1);
    assert.equal(status.value.failed, 0, status.value.error);

    const after = await h.run(
      (list) => window.__LUMORA__.invoke('editor_data_availability', { assetIds: list }),
      [ids['photo.png'], ids['clip.mp4']],
    );
    assert.deepEqual(after, { ok: true, value: [ids['clip.mp4']] });
  });

  scenario('the folder menu prepares the folder videos and the panel follows the run', async () => {
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    const folder = join(files, 'serie');
    const row = `.source-pane .folder-tree [role=treeitem][data-key="${folder}"]`;
    // The folder row, opening collapsed rows until it is drawn.
    await h.waitFor(`() => {
      if (document.querySelector(${JSON.stringify(row)})) return true;
      document.querySelector('.source-pane .folder-tree [role=treeitem][aria-expanded="false"] .tree-marker')?.click();
      return false;
    }`, { what: 'the folder row', timeoutMs: 30000 });
    await h.run((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      document.querySelector(s).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + r.height / 2 }));
    }, row);
    await h.waitFor(() => !!document.querySelector('.grid-context-menu .menu-item .menu-dot.video'), { what: 'the video entry' });
    await h.screenshot('editor-preparation-folder-menu-1440x900');
    const chosen = await h.run(() => {
      const item = [...document.querySelectorAll('.grid-context-menu .menu-item')].find((b) => b.textContent === 'Video analysieren …');
      item.click();
      return !!item;
    });
    assert.deepEqual(chosen, { ok: true, value: true });

    const panel = '.progress-panel[aria-label="Editor-Daten vorbereiten"]';
    const panelText = () => h.run((s) => document.querySelector(s)?.textContent ?? null, panel).then((r) => r.value);
    await h.waitFor(`() => / von 6 · folge-/.test(document.querySelector(${JSON.stringify(panel)})?.textContent ?? '')`, {
      what: 'the preparation panel',
      timeoutMs: 30000,
    });
    const pressed = (label) =>
      h.run((s, l) => {
        const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent === l);
        button?.click();
        return !!button;
      }, panel, label);
    assert.deepEqual(await pressed('Pausieren'), { ok: true, value: true });
    await h.waitFor(`() => [...document.querySelectorAll(${JSON.stringify(panel + ' button')})].some((b) => b.textContent === 'Fortsetzen')`, {
      what: 'the paused panel',
      timeoutMs: 20000,
    });
    assert.match(await panelText(), /· Pausiert/);
    await h.screenshot('editor-preparation-paused-1440x900');
    await windowSize(h, 1100, 700);
    await sleep(300);
    await h.screenshot('editor-preparation-paused-1100x700');
    await windowSize(h, 1440, 900);

    assert.deepEqual(await pressed('Fortsetzen'), { ok: true, value: true });
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Editor-Daten vorbereitet: 6 von 6', {
      what: 'the end in the status line',
      timeoutMs: 120000,
    });
    assert.equal(await panelText(), null);
    const status = await h.run(() => window.__LUMORA__.invoke('editor_preparation_status', {}));
    assert.equal(status.value.stage, 'Fertig');
    assert.equal(status.value.failed, 0, status.value.error);
    const available = await h.run(
      (list) => window.__LUMORA__.invoke('editor_data_availability', { assetIds: list }),
      [ids['folge-1.mp4'], ids['folge-6.mp4']],
    );
    assert.deepEqual(available, { ok: true, value: [ids['folge-1.mp4'], ids['folge-6.mp4']] });
  });
});
