// The window's audio player through the real app: list playback past cut silences and with 3-second
// cross-fades, the loudness gain on each track and its switch, an AIFF through its playable copy, the
// end of the list, the learnt duration and a broken MP3. Fixtures are made here with ffmpeg: a 20 s
// track of 440 Hz with 2.5 s of silence in front and 4 s behind, 15 s of 660 Hz, an AIFF and a
// truncated MP3. Screenshots of the toolbar in each mode and of the status-line transport.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-party-'));
const media = join(work, 'Musik');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-party-');

const ffmpeg = (...args) => {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
};
const DOWN = '\uE015';
const LEFT = '\uE012';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const ids = {};

const status = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
const party = () => h.run(() => window.__LUMORA_DIAGNOSTICS__().party).then((r) => r.value);
const invoke = (cmd, args) => h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => r.value);

async function setMode(mode) {
  for (let i = 0; i < 4; i++) {
    const now = (await h.run(() => document.querySelector('.party-mode-toggle')?.dataset.mode)).value;
    if (now === mode) return;
    await h.run(() => document.querySelector('.party-mode-toggle').click());
    await sleep(50);
  }
  throw new Error(`no mode ${mode}`);
}
const playCard = (name) =>
  h.run((n) => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
    card.querySelector('.card-play').click();
    return true;
  }, name);
const stop = () => h.run(() => document.querySelectorAll('.grid-audio-player').forEach((a) => a.pause()));
// The element that plays the track, read from the diagnostics.
const elementOf = (d, id) => d.elements.find((e) => e.assetId === id);

describe('party playback', () => {
  before(async () => {
    mkdirSync(media, { recursive: true });
    // Names sort the list: the broken file first, then eins, zwei, drei.
    ffmpeg('-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=13.5:sample_rate=44100', '-filter_complex', '[0]atrim=0:2.5[a];[0]atrim=0:4[c];[a][1][c]concat=n=3:v=0:a=1', '-c:a', 'libmp3lame', '-b:a', '128k', join(media, 'a-eins.mp3'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=660:duration=15', '-c:a', 'libmp3lame', join(media, 'b-zwei.mp3'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=550:duration=6', join(media, 'c-drei.aiff'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=880:duration=5', '-c:a', 'libmp3lame', join(work, 'ganz.mp3'));
    // Cut inside its tag: no audio frame is left to decode.
    writeFileSync(join(media, '0-kaputt.mp3'), readFileSync(join(work, 'ganz.mp3')).subarray(0, 64));
    await h.start();
    await mainWindow(h);
    await importFolder(h, media);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 4, { what: 'the imported grid', timeoutMs: 30000 });
    await windowSize(h, 1440, 900);
    // The grid in file-name order, as the list's order is the grid's.
    await h.run(() => document.querySelector('.sort-picker > button').click());
    await h.run(() => [...document.querySelectorAll('.sort-picker-list button')].find((b) => b.textContent === 'Dateiname').click());
    if ((await h.run(() => document.querySelector('.sort-direction').textContent)).value === '▼') await h.run(() => document.querySelector('.sort-direction').click());
    await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent === '0-kaputt.mp3', { what: 'name order' });
    const list = await invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc' });
    for (const a of list) ids[a.filename] = a.id;
    // Both analyses, so that silences and gains are known before the first track.
    await invoke('start_party_silence_analysis', { assetIds: Object.values(ids) });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('party_silence_progress', {})).running, { what: 'the silence analysis', timeoutMs: 60000 });
    await invoke('start_loudness_analysis', { assetIds: Object.values(ids) });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('loudness_progress', {})).running, { what: 'the loudness analysis', timeoutMs: 60000 });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the toolbar in each mode and the transport of the playing track', async () => {
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      for (const mode of ['run', 'cut', 'dip', 'crossfade']) {
        await setMode(mode);
        const label = (await h.run(() => document.querySelector('.party-mode-toggle').getAttribute('aria-label'))).value;
        assert.equal(label, { run: 'Normal abspielen', cut: 'Stille abschneiden', dip: 'Blende in Stille', crossfade: 'Tracks überblenden' }[mode]);
        await h.screenshot(`ui-party-toolbar-${mode}-${width}`);
      }
    }
    await setMode('run');
    await playCard('b-zwei.mp3');
    await h.waitFor(() => document.querySelector('.party-transport .transport-time')?.textContent !== '0:00', { what: 'the transport running', timeoutMs: 20000 });
    await h.screenshot('ui-party-transport-1100');
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-party-transport-1440');
    // The learnt duration reaches the record.
    await h.waitFor(async () => (await window.__LUMORA__.invoke('asset_data', { id: ids['b-zwei.mp3'] }))?.audio_duration === '0:15', { what: 'the learnt duration', timeoutMs: 10000 }).catch(() => undefined);
    const record = await invoke('asset_data', { id: ids['b-zwei.mp3'] });
    assert.equal(record.audio_duration, '0:15');
    await stop();
  });

  scenario('cut mode skips the leading silence and hands over where the sound ends', async () => {
    await setMode('cut');
    await playCard('a-eins.mp3');
    await h.waitFor(`() => {
      const e = window.__LUMORA_DIAGNOSTICS__().party.elements.find((x) => x.assetId === ${ids['a-eins.mp3']} && x.current);
      return !!e && !e.paused && e.currentTime > 0;
    }`, { what: 'eins playing', timeoutMs: 20000 });
    const first = elementOf(await party(), ids['a-eins.mp3']);
    assert.ok(first.currentTime >= 2.4, `started at ${first.currentTime}`);
    let last = 0;
    const end = Date.now() + 25000;
    for (;;) {
      const d = await party();
      if (d.currentId === ids['b-zwei.mp3']) break;
      const e = elementOf(d, ids['a-eins.mp3']);
      // The cut moves the element to its end, and the next track comes with the element's end event:
      // a reading at the end itself (under load it may last a while) is that move, not sound played.
      const atEnd = e?.duration != null && e.currentTime >= e.duration - 0.001;
      if (e && !atEnd) last = Math.max(last, e.currentTime);
      assert.ok(Date.now() < end, 'no hand-over');
      await sleep(50);
    }
    assert.ok(last >= 15.4 && last <= 16.8, `handed over at ${last}`);
    await stop();
  });

  scenario('a cross-fade plays both tracks for 3 s with crossing gains', async () => {
    await setMode('crossfade');
    await playCard('a-eins.mp3');
    await h.waitFor(() => window.__LUMORA_DIAGNOSTICS__().party.playing, { what: 'eins playing', timeoutMs: 20000 });
    const samples = [];
    const end = Date.now() + 25000;
    let d;
    while (Date.now() < end) {
      d = await party();
      const a = elementOf(d, ids['a-eins.mp3']);
      const b = elementOf(d, ids['b-zwei.mp3']);
      if (a && b && !a.paused && !b.paused) samples.push([a.envelope, b.envelope]);
      if (samples.length > 0 && d.currentId === ids['b-zwei.mp3'] && !a) break;
      await sleep(40);
    }
    assert.ok(samples.length >= 10, `both sounded in ${samples.length} samples: ${JSON.stringify(d)}`);
    const [fromStart, toStart] = samples[0];
    const [fromEnd, toEnd] = samples.at(-1);
    assert.ok(fromStart > toStart && fromEnd < toEnd, `gains cross: ${JSON.stringify([samples[0], samples.at(-1)])}`);
    // The key's jump back goes on playing from the new time.
    await sleep(1000);
    const before = elementOf(await party(), ids['b-zwei.mp3']).currentTime;
    await keyChord(h, keys.control, LEFT);
    // Back by the seek step (15 s) to the start; under load the reading may come a moment after it.
    const jumped = elementOf(await party(), ids['b-zwei.mp3']).currentTime;
    assert.ok(jumped < Math.min(1.5, before - 1), `jumped back from ${before} to ${jumped}`);
    await sleep(1500);
    const later = elementOf(await party(), ids['b-zwei.mp3']).currentTime;
    assert.ok(later > jumped + 0.5, `played on after the jump: ${jumped} → ${later}`);
    await stop();
  });

  scenario('each track carries its loudness gain; the switch restores 1 at once', async () => {
    await setMode('run');
    for (const name of ['a-eins.mp3', 'b-zwei.mp3']) {
      const g = await invoke('cached_loudness_gain', { assetId: ids[name] });
      assert.equal(typeof g, 'number');
      await playCard(name);
      const want = 10 ** (Math.min(12, Math.max(-30, g)) / 20);
      await h.waitFor(`() => {
        const e = window.__LUMORA_DIAGNOSTICS__().party.elements.find((x) => x.assetId === ${ids[name]} && x.current);
        return !!e && e.gain !== null && Math.abs(e.gain - ${want}) < 1e-3;
      }`, { what: `the gain of ${name}`, timeoutMs: 10000 });
    }
    await h.run(() => document.querySelector('.loudness-toggle').click());
    const e = (await party()).elements.find((x) => x.current);
    assert.equal(e.gain, 1);
    await h.run(() => document.querySelector('.loudness-toggle').click());
    await stop();
  });

  scenario('the AIFF plays through its copy; Ctrl+↓ on the last track says so', async () => {
    await setMode('run');
    await playCard('c-drei.aiff');
    await h.waitFor(() => {
      const a = [...document.querySelectorAll('.grid-audio-player')].find((x) => !x.paused);
      return !!a && !/\.aiff?($|\?)/i.test(decodeURIComponent(a.src)) && a.currentTime > 0.2;
    }, { what: 'the AIFF copy playing', timeoutMs: 30000 });
    await keyChord(h, keys.control, DOWN);
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Dies ist der letzte Track der Liste.', { what: 'the end of the list' });
    await stop();
  });

  scenario('a song opened in the viewer takes over the window player and the list goes on from it', async () => {
    await setMode('run');
    await playCard('a-eins.mp3');
    await h.waitFor(() => window.__LUMORA_DIAGNOSTICS__().party.playing, { what: 'eins playing', timeoutMs: 20000 });
    await h.run((n) => {
      const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
      card.focus();
    }, 'b-zwei.mp3');
    await keyChord(h, ENTER);
    await h.waitFor(() => document.querySelector('.viewer .viewer-name')?.textContent === 'b-zwei.mp3', { what: 'the viewer with zwei' });
    await h.waitFor(`() => {
      const d = window.__LUMORA_DIAGNOSTICS__().party;
      const e = d.elements.find((x) => x.current);
      return d.currentId === ${ids['b-zwei.mp3']} && d.listActive && e && !e.paused && e.currentTime > 0.2;
    }`, { what: 'zwei playing in the window player', timeoutMs: 20000 });
    const d = await party();
    assert.equal(d.elements.filter((e) => !e.paused).length, 1, JSON.stringify(d.elements));
    assert.equal(d.listIndex, 2);
    assert.equal((await h.run(() => document.querySelectorAll('audio:not(.grid-audio-player)').length)).value, 0);
    // The viewer's transport drives the same player.
    await h.run(() => document.querySelector('.viewer .shared-audio-controls button[title="Pause"]').click());
    await h.waitFor(() => !window.__LUMORA_DIAGNOSTICS__().party.playing, { what: 'paused from the viewer' });
    await keyChord(h, ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    await stop();
  });

  scenario('a broken MP3 is reported, marked in the grid and stops the list', async () => {
    await playCard('0-kaputt.mp3');
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Diese Audiodatei kann nicht wiedergegeben werden.', { what: 'the message', timeoutMs: 20000 });
    await h.waitFor(() => [...document.querySelectorAll('.asset-card.unplayable .card-name')].some((n) => n.textContent === '0-kaputt.mp3'), { what: 'the mark' });
    const d = await party();
    assert.equal(d.listActive, false);
    assert.equal(d.playing, false);
    assert.equal(await status(), 'Diese Audiodatei kann nicht wiedergegeben werden.');
  });
});
