// The cut editor through the real app, opened from the viewer's menu. Audio, on the window's player
// that holds the song: three markers make four regions, two of them are exported as Name.01_B0x.mp3
// beside the original, and the markers are there again after a reopen. Video: a 29.97 fps clip with the start time code 01:00:00;00 and a keyframe
// every 60 frames starts at that time code, puts markers on keyframes, merges two markers when
// re-encoding goes off and gets them back with Ctrl+Z, and exports a copied clip in its codec. A silent
// video, opened by Ctrl+Shift+A, says so and offers no listening. A cancelled export of a long song
// leaves neither file nor catalogue entry. A truncated MP4 shows the back end's text and still closes;
// an export into a read-only folder shows its error and leaves no file. Screenshots of both modes at
// 1440×900 and 1100×700.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, keyChord, keys, mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-cut-'));
const media = join(work, 'Medien');
const locked = join(work, 'Gesperrt');
const isRoot = process.getuid?.() === 0;
let mounted = false;

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-cut-');

const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
  return r.stdout;
};
const ffmpeg = (...args) => tool('ffmpeg', ['-v', 'error', '-y', ...args]);
const probe = (file, entries, stream = null) =>
  tool('ffprobe', ['-v', 'error', ...(stream ? ['-select_streams', stream] : []), '-show_entries', entries, '-of', 'default=nw=1:nk=1', file]).trim();
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const key = (...values) => keyChord(h, ...values);

async function openEditor(name, entry) {
  await h.waitFor(`() => [...document.querySelectorAll('.asset-card[data-index]')].some((c) => c.querySelector('.card-name')?.textContent === ${JSON.stringify(name)})`, { what: `the card ${name}`, timeoutMs: 30000 });
  await h.run((n) => [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n).focus(), name);
  await key(ENTER);
  await h.waitFor(`() => document.querySelector('.viewer .viewer-name')?.textContent === ${JSON.stringify(name)}`, { what: `the viewer with ${name}`, timeoutMs: 20000 });
  await h.run((open) => {
    // A song plays in the window's player; paused, the editor starts from a still position.
    document.querySelectorAll('.viewer video, .grid-audio-player').forEach((el) => el.pause());
    if (open) document.querySelector('.viewer-stage').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
  }, !!entry);
  // Without a menu entry the editor opens by its key.
  if (entry) await clickMenuEntry(h, entry);
  else await key(keys.control, keys.shift, 'a');
  await h.waitFor(() => !!document.querySelector('.cut-editor .cut-foot'), { what: 'the cut editor' });
}
const regionCount = () => h.run(() => [...document.querySelectorAll('.cut-regions button')].length).then((r) => r.value);
const summary = () => h.run(() => document.querySelector('.cut-summary')?.textContent).then((r) => r.value);
const clickButton = (label) =>
  h.run((l) => {
    const b = [...document.querySelectorAll('.cut-editor button')].find((x) => x.textContent === l || x.textContent.startsWith(l));
    if (!b) throw `no button ${l}`;
    b.click();
    return true;
  }, label);
const clickRegion = (n) => h.run((i) => [...document.querySelectorAll('.cut-regions button')][i - 1].click(), n);
// Leaves only region n selected.
async function selectOnly(n) {
  const pressed = (await h.run(() => [...document.querySelectorAll('.cut-regions button')].map((b) => b.getAttribute('aria-pressed') === 'true'))).value;
  if (!pressed[n - 1]) await clickRegion(n);
  for (let i = 0; i < pressed.length; i++) if (i !== n - 1 && pressed[i]) await clickRegion(i + 1);
}
// The element the editor plays: a video's own; for a song the window's player that holds it.
const videoPlayer = "document.querySelector('.cut-video')";
const songPlayer = (name) => `[...document.querySelectorAll('.cut-audio, .grid-audio-player')].find((a) => decodeURIComponent(a.getAttribute('src') ?? '').includes(${JSON.stringify(name)}))`;
// Seeks the editor's player and waits until it got there.
async function seek(player, t) {
  await h.run(`() => { ${player}.currentTime = ${t}; }`);
  await h.waitFor(`() => { const el = ${player}; return !el.seeking && Math.abs(el.currentTime - ${t}) < 0.05; }`, { what: `the player at ${t}` });
}
const markerTimes = (asset) => h.run((id) => window.__LUMORA__.invoke('audio_marker_state', { assetId: id }).then((s) => s.markers.map((m) => m.time)), asset).then((r) => r.value);
const assetId = (path) => h.run((p) => window.__LUMORA__.invoke('asset_data_for_path', { path: p }).then((a) => a?.id), path).then((r) => r.value);
async function closeEditor() {
  await clickButton('Abbrechen');
  await h.waitFor(() => !document.querySelector('.cut-editor') && !!document.querySelector('.viewer'), { what: 'back in the viewer' });
  await key(ESCAPE);
  await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
}
async function screenshots(name) {
  for (const [width, height] of [
    [1440, 900],
    [1100, 700],
  ]) {
    await windowSize(h, width, height);
    await h.screenshot(`ui-cut-${name}-${width}`);
  }
}

describe('the cut editor', () => {
  before(async () => {
    mkdirSync(media, { recursive: true });
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30000/1001:duration=60', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=60', '-c:v', 'libx264', '-g', '60', '-keyint_min', '60', '-sc_threshold', '0', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-timecode', '01:00:00;00', '-shortest', join(media, 'a-clip.mp4'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-an', join(media, 'b-stumm.mp4'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=180', '-c:a', 'libmp3lame', '-b:a', '128k', join(media, 'c-song.mp3'));
    // Forty minutes: re-encoding it takes seconds, long enough to cancel.
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=2400:sample_rate=16000', '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '32k', join(media, 'f-lang.mp3'));
    const whole = readFileSync(join(media, 'a-clip.mp4'));
    writeFileSync(join(media, 'd-kaputt.mp4'), whole.subarray(0, 4096));
    mkdirSync(locked, { recursive: true });
    if (isRoot) {
      // Root writes into any folder whose mode forbids it; a read-only mount stops it.
      const r = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', locked]);
      mounted = r.status === 0;
    }
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=550:duration=20', '-c:a', 'libmp3lame', join(locked, 'e-gesperrt.mp3'));
    await h.start();
    await mainWindow(h);
    await importFolder(h, media);
    await importFolder(h, locked);
    if (mounted) spawnSync('mount', ['-o', 'remount,ro', locked]);
    else spawnSync('chmod', ['0555', locked]);
    await windowSize(h, 1440, 900);
  });
  after(async () => {
    await h.stop();
    // The page's media process may still hold a song of it open for a moment after the app ended.
    if (mounted) spawnSync('umount', ['-l', locked]);
    else spawnSync('chmod', ['0755', locked]);
    rmSync(work, { recursive: true, force: true });
  });

  scenario('audio: three markers give four regions, two exported beside the original, kept after a reopen', async () => {
    await openEditor('c-song.mp3', 'Audio schneiden …');
    await h.waitFor(() => !!document.querySelector('.cut-timeline .cut-wave')?.getAttribute('d'), { what: 'the waveform', timeoutMs: 60000 });
    // The song the window's player holds is cut on that player, with its transport.
    assert.equal((await h.run(() => !document.querySelector('.cut-audio') && !!document.querySelector('.cut-editor .shared-audio-controls'))).value, true);
    await clickButton('▶');
    await h.waitFor(`() => ${songPlayer('c-song.mp3')}.paused === false`, { what: 'the window player playing' });
    await h.run(() => document.activeElement?.blur());
    await key(' ');
    await h.waitFor(`() => ${songPlayer('c-song.mp3')}.paused === true`, { what: 'the window player paused' });
    for (const t of [30, 60, 90]) {
      await seek(songPlayer('c-song.mp3'), t);
      await key('m');
    }
    // The markers split the selected region, and the selection goes with its parts.
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent === '3 Marker · 4 Bereiche · 4 ausgewählt', { what: 'four regions' });
    assert.equal(await regionCount(), 4);
    // Only regions 2 and 3.
    await clickRegion(1);
    await clickRegion(4);
    assert.equal(await summary(), '3 Marker · 4 Bereiche · 2 ausgewählt');
    await screenshots('audio');
    await clickButton('Bereiche exportieren');
    await h.waitFor(() => !document.querySelector('.cut-foot [role=status]') && !document.querySelector('.cut-foot button.is-primary:disabled'), { what: 'the export done', timeoutMs: 60000 });
    const out = readdirSync(media).filter((f) => /^c-song\.01_B0\d\.mp3$/.test(f)).sort();
    assert.deepEqual(out, ['c-song.01_B02.mp3', 'c-song.01_B03.mp3']);
    for (const f of out) {
      const d = Number(probe(join(media, f), 'format=duration'));
      assert.ok(Math.abs(d - 30) < 0.05, `${f} lasts ${d} s`);
    }
    assert.equal((await h.run(() => document.querySelector('.cut-host-notice')?.textContent)).value, '2 Tracks exportiert');
    await closeEditor();
    const id = await assetId(join(media, 'c-song.mp3'));
    assert.deepEqual(await markerTimes(id), [30, 60, 90]);
    await openEditor('c-song.mp3', 'Audio schneiden …');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('3 Marker · 4 Bereiche'), { what: 'the markers again' });
    await closeEditor();
  });

  scenario('video: starts at 01:00:00;00, markers on keyframes, merging undone by Ctrl+Z, a copied clip keeps its codec', async () => {
    await openEditor('a-clip.mp4', 'Video bearbeiten …');
    await h.waitFor(() => document.querySelector('.cut-times span')?.textContent === '01:00:00;00', { what: 'the start time code', timeoutMs: 30000 });
    await h.waitFor(() => [...document.querySelectorAll('.cut-editor button')].some((b) => b.textContent === 'Marker setzen' && !b.disabled), { what: 'the cut points', timeoutMs: 60000 });
    const id = await assetId(join(media, 'a-clip.mp4'));
    // A keyframe every 60 frames at 29.97 fps: every 2.002 s.
    await seek(videoPlayer, 5.3);
    await key('m');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('1 Marker'), { what: 'one marker' });
    await h.waitFor(`() => window.__LUMORA__.invoke('audio_marker_state', { assetId: ${id} }).then((s) => s.markers.length === 1)`, { what: 'the save' });
    const first = await markerTimes(id);
    assert.equal(first.length, 1);
    assert.ok(Math.abs(first[0] - 6.006) < 0.002, `the marker sits on a keyframe: ${first}`);
    // With re-encoding two markers between the same keyframes; turning it off merges them.
    await clickButton('Neucodierung aus');
    await seek(videoPlayer, 9.1);
    await key('m');
    await seek(videoPlayer, 9.6);
    await key('m');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('3 Marker'), { what: 'three markers' });
    await screenshots('video');
    await clickButton('Neucodierung an');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('2 Marker'), { what: 'merged to two' });
    const note = (await h.run(() => [...document.querySelectorAll('.cut-note')].map((n) => n.textContent).join('|'))).value;
    assert.match(note, /1 Markierung zusammengeführt/);
    await key(keys.control, 'z');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('3 Marker') && [...document.querySelectorAll('.cut-editor button')].some((b) => b.textContent === 'Neucodierung an'), { what: 'undone' });
    // Off again, and the second region exported as a copy.
    await clickButton('Neucodierung an');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent?.startsWith('2 Marker'), { what: 'merged again' });
    await selectOnly(2);
    assert.match(await summary(), / · 1 ausgewählt$/);
    await h.waitFor(() => !document.querySelector('.cut-foot button.is-primary').disabled, { what: 'the cut plan', timeoutMs: 20000 });
    await clickButton('Bereiche exportieren');
    await h.waitFor(() => !document.querySelector('.cut-foot [role=status]'), { what: 'the export done', timeoutMs: 60000 });
    const clips = readdirSync(media).filter((f) => /^a-clip\.01_B02\.mp4$/.test(f));
    assert.deepEqual(clips, ['a-clip.01_B02.mp4']);
    assert.equal(probe(join(media, clips[0]), 'stream=codec_name', 'v:0'), 'h264');
    // Ctrl+X takes the editor's shown frame through the viewer's snapshot queue.
    const before = new Set(readdirSync(media));
    await key(keys.control, 'x');
    await h.waitFor(() => document.querySelector('.cut-host-notice')?.textContent?.startsWith('Videobild gespeichert: '), { what: 'the saved frame', timeoutMs: 20000 });
    const saved = (await h.run(() => document.querySelector('.cut-host-notice').textContent.slice('Videobild gespeichert: '.length))).value;
    assert.ok(!before.has(saved) && readdirSync(media).includes(saved), `a new frame file beside the video: ${saved}`);
    await closeEditor();
  });

  scenario('a silent video opens by Ctrl+Shift+A, says so and offers no listening', async () => {
    await openEditor('b-stumm.mp4', null);
    await h.waitFor(() => document.querySelector('.cut-wave-status')?.textContent === 'Video ohne Tonspur', { what: 'the silent note', timeoutMs: 30000 });
    const listen = (await h.run(() => [...document.querySelectorAll('.cut-switch')].some((l) => l.textContent.includes('Mithören')))).value;
    assert.equal(listen, false);
    await closeEditor();
  });

  scenario('a cancelled export says so, leaves no file and catalogues nothing', async () => {
    await openEditor('f-lang.mp3', 'Audio schneiden …');
    await h.waitFor(() => !!document.querySelector('.cut-timeline .cut-wave')?.getAttribute('d'), { what: 'the waveform', timeoutMs: 90000 });
    await clickButton('Neucodierung aus');
    const before = new Set(readdirSync(media));
    await clickButton('Bereiche exportieren');
    await h.waitFor(() => [...document.querySelectorAll('.cut-foot button')].some((b) => b.textContent === 'Export abbrechen'), { what: 'the running export' });
    assert.equal((await h.run(() => document.querySelector('.cut-foot [role=status]')?.textContent)).value, 'Exportiert 0 von 1 Bereichen …');
    await clickButton('Export abbrechen');
    await h.waitFor(() => !document.querySelector('.cut-foot [role=status]'), { what: 'the export ended', timeoutMs: 30000 });
    const error = (await h.run(() => document.querySelector('.cut-error')?.textContent ?? '')).value;
    assert.equal(error, 'Export abgebrochen. Bereits exportiert: 0 von 1.');
    await screenshots('cancelled');
    // Neither the clip nor its hidden temporary file is left, and the catalogue knows no clip.
    assert.deepEqual(readdirSync(media).filter((f) => !before.has(f)), []);
    assert.equal((await assetId(join(media, 'f-lang.01_B01.mp3'))) ?? null, null);
    // The editor is usable again: the export may start anew.
    assert.equal((await h.run(() => document.querySelector('.cut-foot button.is-primary').disabled)).value, false);
    await closeEditor();
  });

  scenario('a truncated MP4 shows the back end’s text and still closes', async () => {
    await openEditor('d-kaputt.mp4', 'Video bearbeiten …');
    await h.waitFor(() => (document.querySelector('.cut-error')?.textContent ?? '').length > 0, { what: 'the error', timeoutMs: 30000 });
    await screenshots('broken');
    await closeEditor();
  });

  scenario('an export into a read-only folder shows its error and leaves no file', async () => {
    await openEditor('e-gesperrt.mp3', 'Audio schneiden …');
    await h.waitFor(() => !!document.querySelector('.cut-timeline .cut-wave')?.getAttribute('d'), { what: 'the waveform', timeoutMs: 60000 });
    await seek(songPlayer('e-gesperrt.mp3'), 10);
    await key('m');
    await h.waitFor(() => document.querySelector('.cut-summary')?.textContent === '1 Marker · 2 Bereiche · 2 ausgewählt', { what: 'two regions' });
    await clickButton('Bereiche exportieren');
    await h.waitFor(() => (document.querySelector('.cut-error')?.textContent ?? '').length > 0, { what: 'the export error', timeoutMs: 30000 });
    assert.deepEqual(readdirSync(locked).filter((f) => f !== 'e-gesperrt.mp3'), []);
    await closeEditor();
  });
});
