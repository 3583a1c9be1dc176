// A collection of 300 photos exported from one catalogue and imported into a fresh catalogue of the
// same files, through the real app with the folder and file dialogs answered from a file. The import
// is chosen from the native menu by its accelerator, so the page's answer to the menu event runs too.
import { after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { mainWindow, seedCatalog } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-collection-transfer-'));
const answers = join(work, 'dialog-answers.json');
const shelf = join(work, 'Exporte');
mkdirSync(shelf);
const answer = (...replies) => writeFileSync(answers, JSON.stringify(replies));

const harness = () =>
  new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers }, prepare: (home) => seedCatalog(home, 300) });
let h = harness();
const scenario = scenarioOf(() => h, 'collection-transfer-');

async function invoke(command, args = {}) {
  const r = await h.run((c, a) => window.__LUMORA__.invoke(c, a), command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
}

// Keys to the real GTK window through the X server, so that GTK itself activates the menu item.
function pressInMainWindow(keys) {
  const x = (...args) => {
    const r = spawnSync('xdotool', args, { env: h.env, encoding: 'utf8', timeout: 20000 });
    if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error || r.status}`);
    return r.stdout.trim();
  };
  const id = x('search', '--sync', '--onlyvisible', '--name', '^Lumora$').split('\n')[0];
  try {
    x('windowactivate', '--sync', id);
  } catch {
    x('windowfocus', '--sync', id);
  }
  x('key', '--clearmodifiers', keys);
}

// The members of a collection as paths, in their order.
async function memberPaths(nodeId) {
  const ids = await invoke('list_collection_asset_order', { nodeId });
  const paths = [];
  for (const id of ids) paths.push((await invoke('asset_data', { id })).path);
  return paths;
}

describe('collection export and import in the real app', () => {
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('300 photos go out as a folder and come back into a fresh catalogue of the same files', async () => {
    await h.start();
    await mainWindow(h);
    const ids = await invoke('list_asset_ids', { query: '', sortOrder: 'name_desc', maxResults: null });
    assert.equal(ids.length, 300);
    const trip = await invoke('create_collection', { name: 'Reise', parentId: null });
    const day = await invoke('create_collection', { name: 'Tag 1', parentId: trip });
    assert.equal(await invoke('add_assets_to_collection', { nodeId: trip, assetIds: ids.slice(0, 200) }), 200);
    assert.equal(await invoke('add_assets_to_collection', { nodeId: day, assetIds: ids.slice(200) }), 100);
    const before = [await memberPaths(trip), await memberPaths(day)];

    answer(shelf);
    const exported = await invoke('export_collection', { nodeId: trip, exportName: 'Reise 2024' });
    const folder = join(shelf, 'Reise 2024.bildsammlung');
    assert.deepEqual(exported, { path: folder, collections: 2, assets: 300, missing_assets: 0 });
    assert.equal(readFileSync(join(folder, 'slideorder.txt'), 'utf8').split('\n').length, 300);
    await h.stop();

    // Another home: a catalogue of its own holding the same generated files.
    h = harness();
    await h.start();
    await mainWindow(h);
    assert.deepEqual(await invoke('list_collections'), []);
    answer([join(folder, 'manifest.json')]);
    // "Sammlung importieren…": the page asks for the import and reports it in the status line.
    pressInMainWindow('ctrl+shift+i');
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Sammlung importiert: 2 Sammlungen, 300 Medien', {
      what: 'the import reported in the status line',
      timeoutMs: 20000,
    });
    await h.screenshot('collection-transfer-imported');
    const tree = await invoke('list_collections');
    assert.deepEqual(
      tree.map((c) => [c.name, c.parent_id === null, c.asset_count]),
      [
        ['Reise', true, 200],
        ['Tag 1', false, 100],
      ],
    );
    assert.deepEqual([await memberPaths(tree[0].id), await memberPaths(tree[1].id)], before);
    assert.ok(existsSync(folder));
  });
});
