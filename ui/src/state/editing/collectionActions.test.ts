import { beforeEach, describe, expect, test } from 'vitest';
import { collectionNode as node, collectionStore } from '../../test/collections';
import { idle } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';

beforeEach(() => localStorage.clear());

async function loaded(store: ReturnType<typeof collectionStore>) {
  const m = windowModel(store.handlers);
  await m.w.side.refresh();
  return m;
}
const commands = (m: ReturnType<typeof windowModel>, cmd: string) =>
  m.platform.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('collection operations with undo', () => {
  test('creating with three selected assets puts them in, names them in the entry and shows the new one', async () => {
    const store = collectionStore([]);
    const m = await loaded(store);
    m.w.sel.set(new Set([4, 5, 6]));
    await m.w.collections.create(null, '  Urlaub  ');
    expect(m.said).toContain('Sammlung „Urlaub“ mit 3 Medien angelegt');
    expect(store.members.get(100)).toEqual([4, 5, 6]);
    expect(m.w.side.state.get()).toMatchObject({ viewMode: 'collection', activeCollectionId: 100 });

    await m.w.history.undo();
    expect(store.nodes).toEqual([]);
    expect(m.w.side.state.get().activeCollectionId).toBeNull();
    await m.w.history.redo();
    // A new id, the same assets.
    expect(store.nodes.map((n) => n.name)).toEqual(['Urlaub']);
    expect(store.members.get(101)).toEqual([4, 5, 6]);
    expect(m.w.side.state.get().activeCollectionId).toBe(101);
  });

  test('a failed create shows the message and is passed on, so the form stays; a blank name does nothing', async () => {
    const store = collectionStore([]);
    store.handlers.create_collection = () => {
      throw 'Eine Sammlung mit diesem Namen gibt es bereits';
    };
    const m = await loaded(store);
    await expect(m.w.collections.create(null, 'Urlaub')).rejects.toBe(
      'Eine Sammlung mit diesem Namen gibt es bereits',
    );
    expect(m.w.status.state.get().message).toBe('Eine Sammlung mit diesem Namen gibt es bereits');
    await m.w.collections.create(null, '   ');
    expect(commands(m, 'create_collection')).toHaveLength(1);
  });

  test('assets all present already report so and record nothing; new ones undo only themselves', async () => {
    const store = collectionStore([node(1, null, 'Strand')], { 1: [1, 2] });
    const m = await loaded(store);
    await m.w.collections.addAssets(1, [1, 2]);
    expect(m.w.status.state.get().text).toBe('Die Medien sind bereits in „Strand“');
    await m.w.history.undo();
    expect(store.members.get(1)).toEqual([1, 2]);

    await m.w.collections.addAssets(1, [2, 3, 4]);
    expect(m.said).toContain('2 Medien zu „Strand“ hinzugefügt');
    await m.w.history.undo();
    expect(store.members.get(1)).toEqual([1, 2]);
  });

  test('a parent moved with its child moves alone; undoing a move before a sibling puts it back inside its old parent', async () => {
    const store = collectionStore([
      node(1, null, 'Urlaub', 0),
      node(2, 1, 'Strand', 0),
      node(3, null, 'Arbeit', 1),
    ]);
    const m = await loaded(store);
    await m.w.collections.move([2, 1], null, 3, 'before');
    expect(commands(m, 'move_collection_at')).toEqual([
      { nodeId: 1, parentId: null, targetId: 3, placement: 'before' },
    ]);
    await m.w.collections.move([2], null, 1, 'before');
    expect(m.said).toContain('Sammlung verschoben');
    await m.w.history.undo();
    expect(commands(m, 'move_collection_at').at(-1)).toEqual({
      nodeId: 2,
      parentId: 1,
      targetId: null,
      placement: 'inside',
    });
    // Dropping inside the parent it already has changes nothing worth an entry.
    const before = m.said.length;
    await m.w.collections.move([2], 1, 1, 'inside');
    expect(m.said.slice(before)).not.toContain('Sammlung verschoben');
  });

  test('deleting asks first; its undo rebuilds the subtree under new ids with every stored order', async () => {
    const store = collectionStore(
      [node(1, null, 'Urlaub'), node(2, 1, 'Strand', 0), node(3, 1, 'Berge', 1), node(4, 2, 'Bucht')],
      { 1: [9, 8], 2: [3, 1, 2], 4: [7] },
    );
    const m = await loaded(store);
    const removing = m.w.collections.remove(1);
    await settle();
    expect(m.w.dialogs.state.get().confirm).toMatchObject({
      title: 'Sammlung wirklich löschen ?',
      message: '> Urlaub<',
      confirmLabel: 'Löschen',
      danger: true,
    });
    m.w.dialogs.state.get().confirm!.onConfirm();
    await removing;
    expect(store.nodes).toEqual([]);
    expect(m.said).toContain('Sammlung gelöscht: Urlaub');

    await m.w.history.undo();
    const byName = (name: string) => store.nodes.find((n) => n.name === name)!;
    expect(byName('Strand').parent_id).toBe(byName('Urlaub').id);
    expect(byName('Bucht').parent_id).toBe(byName('Strand').id);
    expect(byName('Berge').parent_id).toBe(byName('Urlaub').id);
    expect(store.members.get(byName('Urlaub').id)).toEqual([9, 8]);
    expect(store.members.get(byName('Strand').id)).toEqual([3, 1, 2]);
    expect(store.members.get(byName('Bucht').id)).toEqual([7]);
    expect(m.w.side.state.get().activeCollectionId).toBe(byName('Urlaub').id);
  });

  test('a shuffle stores a mixed order that undo and redo set back and forth; one title is too few', async () => {
    const store = collectionStore([node(1, null, 'Party'), node(2, null, 'Solo')], {
      1: [1, 2, 3, 4, 5],
      2: [9],
    });
    const m = await loaded(store);
    const answer = async (work: Promise<void>) => {
      await settle();
      m.w.dialogs.state.get().confirm!.onConfirm();
      await work;
    };
    await answer(m.w.collections.shuffle(2));
    expect(m.w.status.state.get().text).toBe('Diese Sammlung hat zu wenige Titel zum Sortieren.');
    const shuffling = m.w.collections.shuffle(1);
    await settle();
    expect(m.w.dialogs.state.get().confirm?.message).toContain('Mit Strg+Z lässt sie sich wiederherstellen.');
    await answer(shuffling);
    const mixed = [...store.members.get(1)!];
    expect([...mixed].sort()).toEqual([1, 2, 3, 4, 5]);
    expect(m.said).toContain('„Party“ zufällig sortiert');
    await m.w.history.undo();
    expect(store.members.get(1)).toEqual([1, 2, 3, 4, 5]);
    await m.w.history.redo();
    expect(store.members.get(1)).toEqual(mixed);
  });
});

describe('the tree and the grid', () => {
  test('several selected collections show their union; a newer selection drops an older answer', async () => {
    const store = collectionStore([node(1, null, 'A'), node(2, null, 'B'), node(3, null, 'C')], {
      1: [5, 1],
      2: [1, 7],
      3: [9],
    });
    let release: (() => void) | null = null;
    const slow = store.handlers.list_collection_asset_order!;
    store.handlers.list_collection_asset_order = (args) =>
      args.nodeId === 3 ? new Promise((r) => (release = () => r(slow(args) as number[]))) : slow(args);
    const m = await loaded(store);
    m.w.sel.set(new Set([42]));
    m.w.side.press(1, false);
    m.w.side.press(3, true);
    await settle();
    m.w.side.press(2, true);
    m.w.side.press(1, false);
    m.w.side.press(2, true);
    await settle();
    expect(m.w.side.state.get().unionIds).toEqual([5, 1, 7]);
    expect(m.w.sel.state.get().selection.size).toBe(0);
    release!();
    await settle();
    expect(m.w.side.state.get().unionIds).toEqual([5, 1, 7]);
    expect(m.w.view.listQuery(m.now().pane, new Set()).scope).toMatchObject({
      assetIds: [5, 1, 7],
      collectionId: null,
    });
    // One selected collection again: no union.
    m.w.side.choose(3);
    await settle();
    expect(m.w.side.state.get().unionIds).toBeNull();
  });

  test('Shift without an anchor presses normally; choosing a source tree takes the grid back', async () => {
    const store = collectionStore([node(1, null, 'A'), node(2, null, 'B')]);
    const m = await loaded(store);
    expect(m.w.side.press(2, true)).toEqual([2]);
    expect(m.w.side.state.get()).toMatchObject({ anchor: 2, selected: new Set([2]) });
    m.w.side.choose(2);
    expect(m.w.view.listQuery(m.now().pane, new Set()).scope).toMatchObject({ collectionId: 2 });
    m.w.nav.activateFolder('/fotos');
    expect(m.w.side.state.get().viewMode).toBe('source');
    expect(m.w.view.listQuery(m.now().pane, new Set()).scope).toMatchObject({
      collectionId: null,
      folderPath: '/fotos',
    });
  });

  test('collapsed rows are remembered; those of deleted collections go on the first load', async () => {
    localStorage.setItem('lumora-collapsed-collection-ids', '[1,77,"x"]');
    const store = collectionStore([node(1, null, 'A'), node(2, 1, 'B')]);
    const m = await loaded(store);
    m.w.side.persist();
    expect([...m.w.side.state.get().collapsed]).toEqual([1]);
    m.w.side.toggleCollapsed(2);
    expect(JSON.parse(localStorage.getItem('lumora-collapsed-collection-ids')!)).toEqual([1, 2]);
  });

  test('the audio analyses go over the collection with everything below it, named in the status', async () => {
    const store = collectionStore([node(1, null, 'Party'), node(2, 1, 'Spät')], { 1: [1], 2: [2] });
    store.handlers.start_loudness_analysis = () => null;
    store.handlers.loudness_progress = () => ({ ...idle, running: true, discovered: 2 });
    store.handlers.start_party_silence_analysis = () => {
      throw 'ffmpeg fehlt';
    };
    const m = await loaded(store);
    await m.w.collections.analyse(1, 'loudness');
    expect(commands(m, 'start_loudness_analysis')).toEqual([{ assetIds: [1, 2] }]);
    expect(m.said).toContain('Lautheitsanalyse für „Party“ läuft im Hintergrund.');
    expect(commands(m, 'loudness_progress')).toHaveLength(1);
    await m.w.collections.analyse(1, 'silence');
    expect(m.w.status.state.get().text).toBe('Audioblenden-Analyse: ffmpeg fehlt');
  });
});
