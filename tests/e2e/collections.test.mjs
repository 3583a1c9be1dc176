// Collections through the real app: a nested tree, 1,000 members, a drag, a reload of the page, and the
// collection listed in its hand-made order by the grid's own listing command.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, scenarioOf } from './harness.mjs';
import { mainWindow, reload, seedCatalog } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({
  app,
  artifacts,
  prepare: (home) => seedCatalog(home, 1000),
});

const scenario = scenarioOf(h, 'collections-');

// Calls a command from the page and answers its result; a refusal fails the scenario with its text.
async function invoke(command, args = {}) {
  const r = await h.run((c, a) => window.__LUMORA__.invoke(c, a), command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
}

describe('collections in the real app', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
  });
  after(async () => {
    await h.stop();
  });

  scenario('a nested collection keeps its dragged order across a reload and the grid lists it so', async () => {
    const trips = await invoke('create_collection', { name: 'Reisen', parentId: null });
    const italy = await invoke('create_collection', { name: 'Italien', parentId: trips });
    const rome = await invoke('create_collection', { name: 'Rom', parentId: italy });
    await invoke('move_collection_at', { nodeId: rome, parentId: italy, targetId: null, placement: 'inside' });

    const ids = await invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null });
    assert.equal(ids.length, 1000);
    assert.equal(await invoke('add_assets_to_collection', { nodeId: rome, assetIds: ids }), 1000);
    assert.deepEqual(await invoke('list_collection_asset_order', { nodeId: rome }), ids);

    // Two members from the middle and the end, dropped before the first: they keep their stored order.
    assert.equal(await invoke('reorder_assets', { nodeId: rome, assetIds: [ids[999], ids[500]], targetAssetId: ids[0], placeAfter: false }), null);
    const expected = [ids[500], ids[999], ...ids.filter((id) => id !== ids[500] && id !== ids[999])];
    const refused = await h.run((a) => window.__LUMORA__.invoke('reorder_assets', a), { nodeId: italy, assetIds: [ids[1]], targetAssetId: ids[0], placeAfter: true });
    assert.deepEqual(refused, { ok: false, message: 'Die gezogenen Medien gehören nicht zu dieser Sammlung', type: 'string' });

    await reload(h);

    const tree = await invoke('list_collections');
    assert.deepEqual(
      tree.map((c) => [c.name, c.parent_id, c.asset_count]),
      [
        ['Italien', trips, 0],
        ['Reisen', null, 0],
        ['Rom', italy, 1000],
      ],
    );
    assert.deepEqual(await invoke('list_collection_asset_order', { nodeId: rome }), expected);
    // The grid asks in pages of 200.
    const scope = { query: '', collectionId: rome, collectionAll: false, folderPath: null, includeSubfolders: false, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] };
    const shown = [];
    for (let offset = 0; offset < 1000; offset += 200) {
      const page = await invoke('list_assets', { ...scope, offset, limit: 200, sortOrder: 'manual' });
      shown.push(...page.map((a) => a.id));
    }
    assert.deepEqual(shown, expected);
    assert.equal(await invoke('count_assets', { ...scope, collectionId: trips, includeSubfolders: true }), 1000);
  });
});
