// The info tab of the target pane through the real app: photos given camera, lens, ISO, GPS and capture
// time by exiftool, MP3s with ID3 tags and an M4A whose lyrics are a subtitle stream with markup. A
// stand-in geocoder answers place searches and reverse lookups, logs when each came, and plays a
// hostile service for some queries (markup in labels, a huge label, HTTP 500, a reply that never comes).
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const hostileLabel = '<img src=x onerror="window.__pwned=1">Kreuzberg <script>window.__pwned=2</script>';
const longLabel = 'Sehr langer Ortsname '.repeat(500).slice(0, 10000);
const requests = [];
const hanging = [];
const entry = (display_name, address) => ({ display_name, address });
const geocoder = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const query = url.searchParams.get('q');
  requests.push({ at: Date.now(), path: url.pathname, query, lat: url.searchParams.get('lat'), zoom: url.searchParams.get('zoom') });
  const reply = (status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  if (url.pathname.endsWith('/reverse')) {
    const lat = Number(url.searchParams.get('lat'));
    if (Math.abs(lat - 48.137) < 0.01) return reply(200, entry('Marienplatz 1, München, Bayern, Deutschland', { city: 'München', state: 'Bayern', country: 'Deutschland' }));
    return reply(200, entry('Berlin, Deutschland', { city: 'Berlin', state: 'Berlin', country: 'Deutschland' }));
  }
  if (query === 'Fehler') return reply(500, { error: 'kaputt' });
  if (query === 'Haengt') return void hanging.push(res);
  if (query === 'Markup') return reply(200, [entry(hostileLabel, { suburb: 'Kreuzberg', city: 'Berlin', country: 'Deutschland' })]);
  if (query === 'Langer') return reply(200, [entry(longLabel, { city: 'Berlin', country: 'Deutschland' })]);
  return reply(200, [
    entry('Kreuzberg, Berlin, Deutschland', { county: 'Kreuzberg', state: 'Berlin', country: 'Deutschland' }),
    entry('Berlingen, Thurgau, Schweiz', { village: 'Berlingen', state: 'Thurgau', country: 'Schweiz' }),
  ]);
});
await new Promise((resolve) => geocoder.listen(0, '127.0.0.1', resolve));
geocoder.unref();

const h = new Harness({ app, artifacts, env: { LUMORA_GEOCODER_URL: `http://127.0.0.1:${geocoder.address().port}` } });
const scenario = scenarioOf(h, 'ui-info-');

// What exiftool writes into each photo (and the rows must show).
const photos = {
  'kamera.jpg': { make: 'Canon', model: 'EOS R5', lens: 'RF24-105mm F4 L IS USM', iso: 400, gps: ['52.52', 'N', '13.405', 'E'], taken: '2021:03:12 14:30:00' },
  'ort.jpg': { make: 'Nikon', model: 'Z 6', lens: 'NIKKOR Z 50mm', iso: 100, gps: ['52.53', 'N', '13.41', 'E'], taken: '2022:06:01 09:00:00' },
  'muenchen.jpg': { make: 'Sony', model: 'ILCE-7M3', lens: 'FE 35mm F1.8', iso: 800, gps: ['48.137', 'N', '11.575', 'E'], taken: '2023:01:02 10:00:00' },
};

const readClipboard = () => {
  const script = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
sys.stdout.write(text or '')
`;
  const r = spawnSync('/usr/bin/python3', ['-c', script], {
    encoding: 'utf8',
    env: { ...process.env, DISPLAY: h.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    timeout: 20000,
  });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
};

// WebDriver's own element click and typing: real input events, as a person's.
async function element(selector) {
  const r = await h.request('POST', h.s('/element'), { using: 'css selector', value: selector });
  return Object.values(r)[0];
}
const realClick = async (selector) => h.request('POST', h.s(`/element/${await element(selector)}/click`), {});
const typeInto = async (selector, text) => h.request('POST', h.s(`/element/${await element(selector)}/value`), { text });
const pressKey = (key) => h.request('POST', h.s('/actions'), { actions: [{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

const statusIs = (text) => h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status "${text}"` });
const statusStarts = (text) => h.waitFor(`() => (document.querySelector('.status-text')?.value ?? '').startsWith(${JSON.stringify(text)})`, { what: `the status "${text}…"` });

// The value of the panel's row `label`, once the panel shows `file`.
const rowValue = (label) =>
  h.run((l) => {
    const dt = [...document.querySelectorAll('.info-panel dt')].find((d) => d.textContent === l);
    return dt?.nextElementSibling?.textContent ?? null;
  }, label).then((r) => r.value);

async function openFolder(path) {
  await h.waitFor(
    `() => {
      const row = document.querySelector('.source-pane [role=treeitem][data-key="' + CSS.escape(${JSON.stringify(path)}) + '"]');
      if (!row) return false;
      if (row.getAttribute('aria-selected') !== 'true') row.click();
      return row.getAttribute('aria-selected') === 'true' && !!document.querySelector('.asset-card[data-index="0"]');
    }`,
    { what: `the folder ${path}`, timeoutMs: 20000 },
  );
}

// Focuses the card named `file` and waits until the info tab describes it.
async function focusFile(file) {
  await h.waitFor(`() => [...document.querySelectorAll('.asset-card[data-index]')].some((c) => c.querySelector('.card-name')?.textContent === ${JSON.stringify(file)})`, { what: `the card ${file}` });
  await h.run((f) => [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === f).click(), file);
  await h.waitFor(`() => { const dt = [...document.querySelectorAll('.info-panel dt')].find((d) => d.textContent === 'Name'); return dt?.nextElementSibling?.textContent === ${JSON.stringify(file)}; }`, { what: `the info of ${file}` });
}

// The stored record of a file below the imported root.
let root;
const stored = (relative) => h.run((p) => window.__LUMORA__.invoke('asset_data_for_path', { path: p }), join(root, relative)).then((r) => r.value);
const storedIs = (relative, check, what) =>
  h.waitFor(`async () => { const a = await window.__LUMORA__.invoke('asset_data_for_path', { path: ${JSON.stringify(join(root, relative))} }); return !!a && (${check})(a); }`, { what });

describe('the info tab of the target pane', () => {
  before(async () => {
    await h.start();
    root = join(h.home, 'Medien');
    mkdirSync(join(root, 'Fotos'), { recursive: true });
    mkdirSync(join(root, 'Musik'), { recursive: true });
    mkdirSync(join(root, 'Lieder'), { recursive: true });
    for (const [name, p] of Object.entries(photos)) {
      const file = join(root, 'Fotos', name);
      runTool('vips', ['black', file, '96', '64', '--bands', '3']);
      runTool('exiftool', ['-q', '-overwrite_original', `-Make=${p.make}`, `-Model=${p.model}`, `-LensModel=${p.lens}`, `-ISO=${p.iso}`, '-FNumber=4.0', '-ExposureTime=1/250', '-FocalLength=50',
        `-DateTimeOriginal=${p.taken}`, `-GPSLatitude=${p.gps[0]}`, `-GPSLatitudeRef=${p.gps[1]}`, `-GPSLongitude=${p.gps[2]}`, `-GPSLongitudeRef=${p.gps[3]}`, file]);
    }
    for (const n of [1, 2, 3])
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=f=${220 * n}:d=2`, '-metadata', `title=Stück ${n}`, '-metadata', 'artist=Die Band', '-metadata', 'album=Erstes Album', '-id3v2_version', '3', join(root, 'Musik', `stueck-${n}.mp3`)]);
    const srt = join(h.home, 'lied.srt');
    writeFileSync(srt, '1\n00:00:00,000 --> 00:00:01,000\n<b onclick="window.__pwned=3">Erste</b> Zeile <i>kursiv</i>\n\n2\n00:00:01,000 --> 00:00:02,000\nZweite & <u>letzte</u> Zeile\n');
    runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=d=2', '-i', srt, '-map', '0', '-map', '1', '-c:a', 'aac', '-c:s', 'mov_text', '-metadata', 'title=Mit Text', join(root, 'Lieder', 'lied.m4a')]);
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    await importFolder(h, root);
    await h.waitFor(() => !!document.querySelector('.target-tabs [role=tab]'), { what: 'the target tabs' });
    await h.run(() => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === 'Info').click());
  });
  after(async () => {
    for (const res of hanging) res.destroy();
    await h.stop();
    geocoder.close();
  });

  scenario('the rows say what exiftool wrote, and a click copies a value', async () => {
    await openFolder(join(root, 'Fotos'));
    await focusFile('kamera.jpg');
    const p = photos['kamera.jpg'];
    assert.equal(await rowValue('Kamera'), `${p.make} ${p.model}`);
    assert.equal(await rowValue('Objektiv'), p.lens);
    const record = await stored('Fotos/kamera.jpg');
    assert.equal(await rowValue('Belichtung'), [record.aperture, record.shutter, record.focal_length, `ISO ${p.iso}`].filter(Boolean).join(' · '));
    assert.match(await rowValue('Belichtung'), /1\/250/);
    assert.equal(await rowValue('Pixel'), '96 × 64');
    assert.equal(await rowValue('Koordinaten'), '52,52, 13,405');
    assert.match(await rowValue('Aufnahme'), /^12\.3\.2021, 14:30/);
    await realClick('.info-panel .info-value[data-label="Objektiv"]');
    let copied = '';
    for (let i = 0; i < 50 && copied !== p.lens; i++) {
      copied = readClipboard();
      if (copied !== p.lens) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(copied, p.lens);
    for (const [w, hgt] of [[1440, 900], [1100, 700]]) {
      await windowSize(h, w, hgt);
      await h.screenshot(`ui-info-image-${w}x${hgt}`);
    }
    await windowSize(h, 1440, 900);
  });

  scenario('a date typed and confirmed is stored; keywords a, b become a, c and Ctrl+Z brings b back', async () => {
    await openFolder(join(root, 'Fotos'));
    await focusFile('kamera.jpg');
    await realClick('.info-panel input[aria-label="Manuell"]');
    await typeInto('.info-panel input[aria-label="Manuell"]', '12.03.2021');
    await pressKey(ENTER);
    await statusIs('Datum gespeichert: 1 Medium');
    assert.equal((await stored('Fotos/kamera.jpg')).manual_captured_date, '12.03.2021');

    await realClick('#info-keywords');
    await typeInto('#info-keywords', 'a, b');
    await realClick('.info-buttons .info-button:last-child');
    await statusIs('Schlagworte ersetzt: 1 Medium');
    await h.waitFor(() => document.querySelector('#info-keywords')?.value === 'a, b', { what: 'the stored keywords in the field' });
    await h.run(() => document.querySelector('#info-keywords').select());
    await typeInto('#info-keywords', 'a, c');
    await realClick('.info-buttons .info-button:first-child');
    await statusIs('Schlagwort geändert: 1 Medium');
    assert.equal((await stored('Fotos/kamera.jpg')).keywords, 'a, c');
    // Undo from the grid, where Ctrl+Z belongs to the window.
    await realClick('.asset-card[data-index="0"]');
    await keyChord(h, keys.control, 'z');
    await statusStarts('Rückgängig');
    await storedIs('Fotos/kamera.jpg', '(a) => a.keywords === "a, b"', 'the keywords a, b again');
  });

  scenario('a tag changed with three titles selected is saved for all three', async () => {
    await openFolder(join(root, 'Musik'));
    await focusFile('stueck-1.mp3');
    assert.equal(await h.run(() => document.querySelector('.info-panel input[aria-label="Titel"]').value).then((r) => r.value), 'Stück 1');
    await realClick('.asset-card[data-index="0"]');
    await keyChord(h, keys.control, 'a');
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 3, { what: 'three selected titles' });
    await h.waitFor(() => document.querySelector('.info-panel')?.textContent.includes('Änderungen gelten für alle 3 ausgewählten Titel.'), { what: 'the note on the selection' });
    await realClick('.info-panel input[aria-label="Album"]');
    await h.run(() => document.querySelector('.info-panel input[aria-label="Album"]').select());
    await typeInto('.info-panel input[aria-label="Album"]', 'Live in Berlin');
    await pressKey(ENTER);
    await statusIs('Audio-Tag gespeichert: 3 Titel');
    for (const n of [1, 2, 3]) assert.equal((await stored(`Musik/stueck-${n}.mp3`)).audio_album, 'Live in Berlin');
    assert.match(await rowValue('Rate'), /kHz/);
    for (const [w, hgt] of [[1440, 900], [1100, 700]]) {
      await windowSize(h, w, hgt);
      await h.screenshot(`ui-info-audio-${w}x${hgt}`);
    }
    await windowSize(h, 1440, 900);
  });

  scenario('the lyrics show their markup as plain text', async () => {
    await openFolder(join(root, 'Lieder'));
    await focusFile('lied.m4a');
    await h.waitFor(() => [...document.querySelectorAll('.info-panel dt')].some((d) => d.textContent === 'Textspur'), { what: 'the text track row' });
    await realClick('.info-panel .info-value[data-label="Textspur"]');
    await h.waitFor(() => !!document.querySelector('.lyrics-dialog pre'), { what: 'the lyrics' });
    const shown = await h.run(() => ({ text: document.querySelector('.lyrics-dialog pre').textContent, elements: document.querySelector('.lyrics-dialog pre').children.length, pwned: window.__pwned ?? null })).then((r) => r.value);
    const id = (await stored('Lieder/lied.m4a')).id;
    const track = await h.run((i) => window.__LUMORA__.invoke('audio_text_track', { assetId: i }), id).then((r) => r.value);
    assert.equal(shown.text, track);
    assert.match(shown.text, /Erste/);
    assert.equal(shown.elements, 0);
    assert.equal(shown.pwned, null);
    for (const [w, hgt] of [[1440, 900], [1100, 700]]) {
      await windowSize(h, w, hgt);
      await h.screenshot(`ui-info-lyrics-${w}x${hgt}`);
    }
    await windowSize(h, 1440, 900);
    await pressKey(ESCAPE);
    await h.waitFor(() => !document.querySelector('.lyrics-dialog'), { what: 'the lyrics to close' });
  });

  scenario('a place search lists saved places and found ones; the chosen one is stored and in the place tree', async () => {
    await openFolder(join(root, 'Fotos'));
    await focusFile('kamera.jpg');
    // A saved place first, through the field itself.
    await realClick('#info-address');
    await h.run(() => document.querySelector('#info-address').select());
    await typeInto('#info-address', 'Deutschland › Berlin › Mitte');
    await keyChord(h, keys.control, ENTER);
    await statusIs('Adresse gespeichert: 1 Medium');

    await focusFile('ort.jpg');
    // Its own automatic address comes first (it has coordinates and no address yet).
    await h.waitFor(() => document.querySelector('#info-address')?.value === 'Berlin, Deutschland', { what: 'the automatic address of ort.jpg', timeoutMs: 20000 });
    await realClick('#info-address');
    await h.run(() => document.querySelector('#info-address').select());
    const before = requests.length;
    await typeInto('#info-address', 'Berl');
    await pressKey(ENTER);
    const found = ['Deutschland › Berlin › Kreuzberg', 'Schweiz › Thurgau › Berlingen'];
    const listed = await h.waitFor(`() => { const l = [...document.querySelectorAll('.place-search .place-result')].map((b) => [b.querySelector('span').textContent, b.querySelector('small')?.textContent ?? '']); return l.length > 2 && l.slice(-2).map((e) => e[0]).join('|') === ${JSON.stringify(found.join('|'))} && l; }`, { what: 'saved and found places', timeoutMs: 20000 });
    const saved = listed.slice(0, -2);
    assert.ok(saved.every((e) => e[1] === 'Gespeicherter Ort'), JSON.stringify(listed));
    assert.ok(saved.some((e) => e[0] === 'Deutschland › Berlin › Mitte'), JSON.stringify(listed));
    assert.equal(requests.slice(before).filter((r) => r.path.endsWith('/search')).length, 1);
    for (const [w, hgt] of [[1440, 900], [1100, 700]]) {
      await windowSize(h, w, hgt);
      const box = await h.run(() => { const r = document.querySelector('.place-search').getBoundingClientRect(); return [r.left, r.right, r.top, r.bottom, innerWidth, innerHeight]; }).then((r) => r.value);
      assert.ok(box[0] >= 16 && box[1] <= box[4] - 15 && box[2] >= 16 && box[3] <= box[5] - 15, `popup inside the window: ${box}`);
      await h.screenshot(`ui-info-place-popup-${w}x${hgt}`);
    }
    await windowSize(h, 1440, 900);
    await h.waitFor(`() => document.querySelectorAll('.place-search .place-result').length === ${listed.length}`, { what: 'the results after the resize' });
    // ArrowDown from the field goes to the first result, each further one to the next.
    for (let i = 0; i <= saved.length; i++) await pressKey('\uE015');
    assert.equal(await h.run(() => document.activeElement?.querySelector('span')?.textContent).then((r) => r.value), found[0]);
    await pressKey(ENTER);
    await statusIs('Adresse gespeichert: 1 Medium');
    assert.equal((await stored('Fotos/ort.jpg')).location_address, found[0]);
    await h.run(() => [...document.querySelectorAll('.source-pane .nav-tabs button')].find((b) => b.textContent === 'Orte').click());
    await h.waitFor(() => [...document.querySelectorAll('.source-pane [role=treeitem] .tree-label')].some((l) => l.textContent === 'Deutschland'), { what: 'the place tree' });
    await h.waitFor(() => {
      const row = [...document.querySelectorAll('.source-pane [role=treeitem]')].find((r) => r.querySelector('.tree-label').textContent === 'Deutschland');
      if (row?.getAttribute('aria-expanded') === 'false') row.querySelector('.tree-marker').click();
      const berlin = [...document.querySelectorAll('.source-pane [role=treeitem]')].find((r) => r.querySelector('.tree-label').textContent === 'Berlin');
      if (berlin?.getAttribute('aria-expanded') === 'false') berlin.querySelector('.tree-marker').click();
      return [...document.querySelectorAll('.source-pane [role=treeitem] .tree-label')].some((l) => l.textContent === 'Kreuzberg');
    }, { what: 'Kreuzberg in the place tree' });
    await h.run(() => [...document.querySelectorAll('.source-pane .nav-tabs button')].find((b) => b.textContent === 'Ordner').click());
  });

  scenario('a GPS photo without an address gets the reverse label after exactly one request', async () => {
    await openFolder(join(root, 'Fotos'));
    const reverse = () => requests.filter((r) => r.path.endsWith('/reverse') && r.zoom === '18' && r.lat.startsWith('48.137'));
    assert.equal(reverse().length, 0);
    assert.equal((await stored('Fotos/muenchen.jpg')).location_address ?? '', '');
    await focusFile('muenchen.jpg');
    await h.waitFor(() => document.querySelector('#info-address')?.value === 'Marienplatz 1, München, Bayern, Deutschland', { what: 'the automatic address', timeoutMs: 20000 });
    await storedIs('Fotos/muenchen.jpg', '(a) => a.location_address === "Marienplatz 1, München, Bayern, Deutschland"', 'the stored address');
    // Away and back: asked once per panel life.
    await focusFile('ort.jpg');
    await focusFile('muenchen.jpg');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(reverse().length, 1);
  });

  scenario('hostile replies: markup stays text, a huge label fits, HTTP 500 and a hanging reply store nothing', async () => {
    await openFolder(join(root, 'Fotos'));
    await focusFile('kamera.jpg');
    const address = (await stored('Fotos/kamera.jpg')).location_address;
    const search = async (text) => {
      await realClick('#info-address');
      await h.run(() => document.querySelector('#info-address').select());
      await typeInto('#info-address', text);
      await pressKey(ENTER);
    };
    await search('Markup');
    await h.waitFor(() => [...document.querySelectorAll('.place-search .place-result small')].some((s) => s.textContent.includes('<script>')), { what: 'the hostile label as text', timeoutMs: 20000 });
    assert.deepEqual(await h.run(() => ({ img: document.querySelectorAll('.place-search img, .place-search script').length, pwned: window.__pwned ?? null })).then((r) => r.value), { img: 0, pwned: null });

    await search('Langer');
    await h.waitFor(() => [...document.querySelectorAll('.place-search .place-result small')].some((s) => s.textContent.length === 10000), { what: 'the long label', timeoutMs: 20000 });
    const width = await h.run(() => document.querySelector('.place-search').getBoundingClientRect().width).then((r) => r.value);
    assert.ok(width <= 580, `popup width ${width}`);

    await search('Fehler');
    await h.waitFor(() => !!document.querySelector('.place-search [role=alert]'), { what: 'the error in the popup', timeoutMs: 20000 });
    await h.screenshot('ui-info-place-error-1440x900');

    await search('Haengt');
    await h.waitFor(() => document.querySelector('.place-search')?.textContent.includes('Orte werden gesucht …'), { what: 'the search waiting', timeoutMs: 20000 });
    await pressKey(ESCAPE);
    await h.waitFor(() => !document.querySelector('.place-search'), { what: 'the popup to close' });
    // Leaving the field now would save the typed text; the stored address is checked before that.
    assert.equal((await stored('Fotos/kamera.jpg')).location_address, address);
  });
});
