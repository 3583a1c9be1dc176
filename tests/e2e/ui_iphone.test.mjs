// The iPhone tab through the real app, with a folder standing in for the phone: the listing with the
// phone's previews, choosing two photos, downloading them into a new folder, which is then imported
// and appears in the folder tree; the downloaded photos are marked on the phone afterwards.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-iphone-e2e-'));
const phone = join(work, 'phone');
const answers = join(work, 'dialog-answers.json');
const destination = join(work, 'Vom iPhone');

// Four photos of the last weeks, each with a preview of its own colour.
const now = Date.now();
const day = 24 * 3600 * 1000;
const photos = [
  { name: 'IMG_0001.JPG', colour: '0x3f7cac', age: 3 },
  { name: 'IMG_0002.JPG', colour: '0xd08c3a', age: 9 },
  { name: 'IMG_0003.JPG', colour: '0x5a9a5a', age: 12 },
  { name: 'IMG_0004.JPG', colour: '0x9a5a8a', age: 20 },
];
mkdirSync(join(phone, 'DCIM/100APPLE'), { recursive: true });
mkdirSync(join(phone, 'thumbs'), { recursive: true });
for (const p of photos) {
  const file = join(phone, 'DCIM/100APPLE', p.name);
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${p.colour}:s=400x300`, '-frames:v', '1', file]);
  const thumb = join(phone, 'thumbs', p.name);
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${p.colour}:s=160x120`, '-frames:v', '1', thumb]);
}
writeFileSync(
  join(phone, 'device.json'),
  JSON.stringify({
    name: 'iPhone von Kim',
    files: photos.map((p) => ({
      path: `DCIM/100APPLE/${p.name}`,
      createdAt: now - p.age * day,
      width: 400,
      height: 300,
      type: 'public.jpeg',
      thumbnail: `thumbs/${p.name}`,
    })),
  }),
);

const h = new Harness({ app, artifacts, env: { LUMORA_IPHONE_FOLDER: phone, LUMORA_TEST_DIALOG_ANSWERS: answers } });
const scenario = scenarioOf(h, 'ui-iphone-');

const cards = () => h.run(() => [...document.querySelectorAll('.asset-card[data-index] .card-name')].map((c) => c.textContent)).then((r) => r.value);
const clickTab = (name) => h.run((n) => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === n).click(), name);

describe('iPhone tab with a stand-in phone', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
  });
  after(async () => {
    await h.stop();
  });

  scenario('lists the phone with its previews and downloads two photos into a folder that joins the tree', async () => {
    await clickTab('iPhone');
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 4, { what: 'the four photos of the phone', timeoutMs: 30000 });
    assert.deepEqual(await cards(), photos.map((p) => p.name));
    assert.equal((await h.run(() => document.querySelector('.toolbar h1').textContent)).value, 'iPhone von Kim');
    await h.waitFor(() => document.querySelectorAll('.asset-card img.thumb').length === 4, { what: 'the previews', timeoutMs: 30000 });
    const sizes = await h.run(() => [...document.querySelectorAll('.asset-card img.thumb')].map((img) => img.naturalWidth));
    assert.ok(sizes.value.every((w) => w > 0), `previews decoded: ${sizes.value}`);
    await h.screenshot('ui-iphone-listing-1440x900');

    await h.run(() => {
      for (const name of ['IMG_0001.JPG', 'IMG_0003.JPG']) document.querySelector(`.selection-toggle[aria-label="${name} auswählen"]`).click();
    });
    await h.waitFor(() => !document.querySelector('.iphone-download').disabled, { what: 'the download button' });
    writeFileSync(answers, JSON.stringify([destination]));
    mkdirSync(destination, { recursive: true });
    await h.run(() => document.querySelector('.iphone-download').click());
    await h.waitFor(() => document.querySelector('.status-text')?.value === '2 Dateien vom iPhone geladen.', { what: 'the download status', timeoutMs: 30000 });
    assert.deepEqual(readdirSync(destination).sort(), ['IMG_0001.JPG', 'IMG_0003.JPG']);
    assert.equal((await h.run(() => localStorage.getItem('lumora-iphone-download-folder'))).value, destination);
    assert.equal((await h.run(() => document.querySelectorAll('.asset-card .downloaded-mark').length)).value, 2);
    await h.screenshot('ui-iphone-downloaded-1440x900');

    // The new folder was imported: it is a root of the folder tree with both photos.
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import', timeoutMs: 60000 });
    await clickTab('Ordner');
    await h.waitFor(`() => document.querySelector('.source-pane [role=treeitem][data-key=' + CSS.escape(${JSON.stringify(destination)}) + '] .tree-count')?.textContent === '2'`, {
      what: 'the downloaded folder in the tree',
      timeoutMs: 30000,
    });

    // A new listing remembers both downloads; hiding them leaves the other two.
    await clickTab('iPhone');
    await h.waitFor(() => document.querySelectorAll('.asset-card .downloaded-mark').length === 2, { what: 'the remembered downloads', timeoutMs: 30000 });
    await h.run(() => document.querySelector('.iphone-toggle').click());
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 2, { what: 'only photos not yet downloaded' });
    assert.deepEqual(await cards(), ['IMG_0002.JPG', 'IMG_0004.JPG']);
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-iphone-filtered-1100x700');
    assert.ok(existsSync(join(phone, 'DCIM/100APPLE/IMG_0001.JPG')), 'the phone keeps its photos');
  });
});
