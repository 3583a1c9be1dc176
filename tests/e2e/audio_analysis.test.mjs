// An outside tool's analysis file imported into a seeded catalogue through the real app, the file
// dialog answered from a file.
import { after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { catalogFile, mainWindow, seedCatalog, sql } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-audio-analysis-'));
const answers = join(work, 'dialog-answers.json');
const songs = Array.from({ length: 40 }, (_, i) => `/home/nutzer/Musik/Album/${String(i + 1).padStart(2, '0')} Lied.mp3`);

// 200 photos and 40 songs with ids from 1001 on.
function prepare(home) {
  seedCatalog(home, 200);
  const rows = songs
    .map((path, i) => {
      const name = path.slice(path.lastIndexOf('/') + 1).replaceAll("'", "''");
      return `(${1001 + i}, '${path.replaceAll("'", "''")}', '${name}', 'mp3', 4000000, 1700000000, 1700000000)`;
    })
    .join(',');
  sql(
    catalogFile(home),
    `INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) VALUES ${rows};`,
  );
}

const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers }, prepare });
const scenario = scenarioOf(() => h, 'audio-analysis-');

async function invoke(command, args = {}) {
  const r = await h.run((c, a) => window.__LUMORA__.invoke(c, a), command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
}

describe('external audio analysis in the real app', () => {
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('a generated analysis file is imported and its counts answered', async () => {
    await h.start();
    await mainWindow(h);
    const file = join(work, 'analyse.json');
    const results = songs.map((path, i) => ({ filepath: path, bpm: 90 + i, key: 'A', scale: 'minor', genre: 'Pop' }));
    results.push({ path: '/home/nutzer/Bilder/2024/Urlaub am Meer/IMG_10001.jpg', bpm: 1 });
    results.push({ path: '/home/nutzer/Musik/fehlt.mp3', bpm: 1 });
    writeFileSync(file, JSON.stringify({ tool: 'generator', results }));
    writeFileSync(answers, JSON.stringify([[file]]));

    assert.deepEqual(await invoke('import_external_audio_analysis'), { imported: 40, skipped: 2 });
    const record = await invoke('audio_analysis', { assetId: 1005 });
    assert.deepEqual(
      [record.asset_id, record.bpm, record.musical_key, record.musical_scale, record.genre_labels, record.engine_version],
      [1005, 94, 'A', 'minor', 'Pop', 'extern'],
    );
    assert.equal(record.analyzed_at, record.basic_analyzed_at);
    assert.equal(await invoke('audio_analysis', { assetId: 1 }), null);

    // The answers are used up: the next dialog counts as cancelled.
    assert.equal(await invoke('import_external_audio_analysis'), null);
  });
});
