// Turning pictures through the real app: Ctrl+R on a card turns the file on disk (its modification
// time kept), the catalogue swaps width and height and the card shows a new, upright thumbnail;
// Ctrl+L in the viewer turns it back and the viewer shows the new picture and size; Ctrl+R in the
// full-screen window turns it there. A 24 MP picture
// keeps the wait on screen long enough for its screenshots. Fixtures are made here with ffmpeg and vips.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-rotate-'));
const photos = join(work, 'Fotos');
const wide = join(photos, 'a-quer.jpg');
const big = join(photos, 'b-gross.jpg');
// 2 January 2020, in seconds.
const OLD = 1577923200;

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-rotate-');

const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const invoke = (cmd, args = {}) =>
  h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => {
    if (!r.ok) throw new Error(`${cmd}: ${r.message}`);
    return r.value;
  });
const recordOf = async (file) => invoke('asset_data_for_path', { path: file });
const waitStatus = (text) =>
  h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status "${text}"`, timeoutMs: 30000 });
const mtime = (file) => Math.round(statSync(file).mtimeMs / 1000);

// The card's thumbnail as drawn: its address and natural size, once it has loaded.
const cardThumb = (name) =>
  h
    .run((n) => {
      const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
      const img = card?.querySelector('img.thumb');
      return img && img.complete && img.naturalWidth > 0 ? { src: img.src, w: img.naturalWidth, h: img.naturalHeight } : null;
    }, name)
    .then((r) => r.value);
async function waitCardThumb(name, accept, what) {
  await h.waitFor(
    `() => { const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === ${JSON.stringify(name)}); const img = card?.querySelector('img.thumb'); return !!img && img.complete && img.naturalWidth > 0 && (${accept})(img); }`,
    { what, timeoutMs: 30000 },
  );
  return cardThumb(name);
}
// Clicks the card: the grid's focus and the target are that card alone.
async function focusCard(name) {
  await keyChord(h, ESCAPE);
  await h.run((n) => [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n).click(), name);
  await h.waitFor(`() => document.activeElement?.closest('.asset-grid') !== null`, { what: 'the grid focused' });
}
const waitOverlay = (label) =>
  h.waitFor(`() => document.querySelector('.rotation-overlay')?.getAttribute('aria-label') === ${JSON.stringify(label)}`, { what: `the wait "${label}"`, timeoutMs: 20000 });
const overlayGone = () => h.waitFor(() => !document.querySelector('.rotation-overlay'), { what: 'the wait over', timeoutMs: 60000 });
const viewerImage = () =>
  h.run(() => {
    const img = document.querySelector('.viewer .viewer-image');
    return img && img.complete && img.naturalWidth > 0 ? { src: img.src, w: img.naturalWidth, h: img.naturalHeight } : null;
  }).then((r) => r.value);

describe('turning pictures', () => {
  before(async () => {
    mkdirSync(photos, { recursive: true });
    // Landscape with its red quarter top left: a turned thumbnail is portrait.
    tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x2050c0:s=1200x800', '-vf', 'drawbox=x=0:y=0:w=600:h=400:color=red:t=fill', '-frames:v', '1', '-q:v', '3', wide]);
    tool('vips', ['gaussnoise', big, '6000', '4000']);
    for (const f of [wide, big]) utimesSync(f, OLD, OLD);
    await h.start();
    await mainWindow(h);
    await importFolder(h, photos);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the imported grid', timeoutMs: 30000 });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('Ctrl+R on a card turns the file, keeps its time and shows a new upright thumbnail', async () => {
    await windowSize(h, 1440, 900);
    const before = await recordOf(wide);
    assert.deepEqual([before.width, before.height], [1200, 800]);
    const old = await waitCardThumb('a-quer.jpg', '(img) => img.naturalWidth > img.naturalHeight', 'the landscape thumbnail');
    await focusCard('a-quer.jpg');
    await keyChord(h, keys.control, 'r');
    await waitStatus('1 Bild gedreht');
    const after = await recordOf(wide);
    assert.deepEqual([after.width, after.height], [800, 1200]);
    assert.equal(after.modified_at, OLD);
    assert.equal(mtime(wide), OLD);
    assert.notEqual(after.file_size, before.file_size);
    const fresh = await waitCardThumb('a-quer.jpg', '(img) => img.naturalWidth < img.naturalHeight', 'the portrait thumbnail');
    assert.notEqual(fresh.src, old.src);
    await h.screenshot('ui-rotate-grid-result-1440');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-rotate-grid-result-1100');
  });

  scenario('a 24 MP picture shows the wait while it turns, at both window sizes', async () => {
    for (const [width, height, chord] of [
      [1440, 900, 'l'],
      [1100, 700, 'r'],
    ]) {
      await windowSize(h, width, height);
      await focusCard('b-gross.jpg');
      await keyChord(h, keys.control, chord);
      await waitOverlay('Bild wird gedreht');
      await h.screenshot(`ui-rotate-grid-busy-${width}`);
      await waitStatus('1 Bild gedreht');
      await overlayGone();
    }
    // Turned left and back right: as it was, with its time.
    const record = await recordOf(big);
    assert.deepEqual([record.width, record.height], [6000, 4000]);
    assert.equal(mtime(big), OLD);
  });

  scenario('Ctrl+L in the viewer turns the shown picture back; the viewer shows the new picture and size', async () => {
    await windowSize(h, 1440, 900);
    await focusCard('a-quer.jpg');
    await keyChord(h, ENTER);
    await h.waitFor(() => document.querySelector('.viewer .viewer-info')?.textContent === '800 × 1200', { what: 'the portrait size in the viewer', timeoutMs: 20000 });
    await h.waitFor(() => { const i = document.querySelector('.viewer .viewer-image'); return !!i && i.complete && i.naturalWidth > 0; }, { what: 'the picture', timeoutMs: 20000 });
    const shown = await viewerImage();
    assert.ok(shown.w < shown.h, `portrait before: ${shown.w} × ${shown.h}`);
    await keyChord(h, keys.control, 'l');
    await h.waitFor(() => document.querySelector('.viewer .viewer-info')?.textContent === '1200 × 800', { what: 'the landscape size in the viewer', timeoutMs: 30000 });
    await overlayGone();
    const turned = await viewerImage();
    assert.ok(turned && turned.w > turned.h, `landscape after: ${JSON.stringify(turned)}`);
    assert.notEqual(turned.src, shown.src);
    assert.equal(mtime(wide), OLD);
    await h.screenshot('ui-rotate-viewer-result-1440');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-rotate-viewer-result-1100');
    await keyChord(h, ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    await waitCardThumb('a-quer.jpg', '(img) => img.naturalWidth > img.naturalHeight', 'the landscape thumbnail again');
  });

  scenario('Ctrl+R in the full-screen window turns the picture it shows and draws it anew', async () => {
    await windowSize(h, 1440, 900);
    const [main] = await h.windowHandles();
    await focusCard('a-quer.jpg');
    await keyChord(h, ENTER);
    await h.waitFor(() => document.querySelector('.viewer .viewer-info')?.textContent === '1200 × 800', { what: 'the landscape picture in the viewer', timeoutMs: 20000 });
    const known = await h.windowHandles();
    await keyChord(h, 'f');
    await h.switchToNewWindow(known, { what: 'the full window' });
    const painted = (portrait) =>
      h.waitFor(`() => { const i = document.querySelector('.full-window .viewer-image'); return !!i && i.complete && i.naturalWidth > 0 && (i.naturalWidth < i.naturalHeight) === ${portrait} && !document.querySelector('.rotation-overlay'); }`, { what: `the ${portrait ? 'portrait' : 'landscape'} picture in the full window`, timeoutMs: 30000 });
    await painted(false);
    // The driver's keys reach only the main window: the page gets the key itself.
    await h.run(() => {
      const init = { key: 'r', ctrlKey: true, bubbles: true, cancelable: true };
      setTimeout(() => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', init)), 0);
      return true;
    });
    await painted(true);
    const record = await recordOf(wide);
    assert.deepEqual([record.width, record.height], [800, 1200]);
    assert.equal(mtime(wide), OLD);
    await h.screenshot('ui-rotate-full-result');
    await h.run(() => {
      setTimeout(() => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })), 0);
      return true;
    });
    await h.switchToWindow(main);
    await h.waitFor(async () => !(await window.__LUMORA__.window.getByLabel('full')), { what: 'the full window closed' });
    await h.waitFor(() => !!document.querySelector('.viewer'), { what: 'the viewer again' });
    await keyChord(h, ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
  });

  scenario('the viewer shows its wait over a 24 MP picture being turned', async () => {
    for (const [width, height, chord] of [
      [1440, 900, 'r'],
      [1100, 700, 'l'],
    ]) {
      await windowSize(h, width, height);
      await focusCard('b-gross.jpg');
      await keyChord(h, ENTER);
      await h.waitFor(() => { const i = document.querySelector('.viewer .viewer-image'); return !!i && i.complete && i.naturalWidth > 0; }, { what: 'the picture', timeoutMs: 30000 });
      await keyChord(h, keys.control, chord);
      await waitOverlay('Bild wird gedreht');
      await h.screenshot(`ui-rotate-viewer-busy-${width}`);
      await overlayGone();
      await keyChord(h, ESCAPE);
      await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    }
    assert.equal(mtime(big), OLD);
  });
});
