import { beforeEach, describe, expect, test } from 'vitest';
import { createAssetList } from './assetList';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { writeSelection } from '../../platform/storage';
import { allScope } from '../../model/scope';
import { createSelection, type ClickContext } from './selection';
import { UndoHistory } from '../window/undo';

function setup() {
  const status: string[] = [];
  const history = new UndoHistory({ showStatus: (t) => status.push(t), blocked: () => false });
  const sel = createSelection(history);
  const ids = () => [...sel.state.get().selection];
  return { sel, history, status, ids };
}

// Ten items with ids 100… in list order, read through the shown list of an in-memory back end.
function listContext(selectable = true): ClickContext & { calls: () => number } {
  const platform = memoryPlatform({
    list_assets: ({ offset, limit }) =>
      Array.from(
        { length: Math.max(0, Math.min(limit, 10 - offset)) },
        (_, i) => ({ id: 100 + offset + i }) as never,
      ),
  });
  const list = createAssetList(createBackendApi(platform));
  list.setQuery({ query: '', scope: allScope, sortOrder: 'name_asc' });
  return {
    selectable,
    rangeIds: (first, count) => list.items(first, count).then((a) => a.map((x) => x.id)),
    showStatus: () => undefined,
    calls: () => platform.calls.length,
  };
}

beforeEach(() => sessionStorage.clear());

describe('clicks', () => {
  test('a toggle sets the anchor; a range adds everything between anchor and card with one read', async () => {
    const { sel, ids, history } = setup();
    const context = listContext();
    sel.click(102, 2, 'toggle', context);
    expect(sel.state.get()).toEqual({ selection: new Set([102]), focusedIndex: 2, rangeAnchor: 2 });
    sel.click(105, 5, 'range', context);
    await expect.poll(() => ids().sort()).toEqual([102, 103, 104, 105]);
    expect(context.calls()).toBe(1);
    // The range keeps its anchor, so a second range from the same card reaches back to it.
    expect(sel.state.get().rangeAnchor).toBe(2);
    expect(sel.remembered.assetId).toBe(105);
    sel.click(102, 2, 'toggle', context);
    expect(ids().sort()).toEqual([103, 104, 105]);
    expect(history.sizes.undo).toBe(3);
  });

  test('a range without an anchor toggles; where nothing can be selected a click picks one item', () => {
    const { sel, ids } = setup();
    sel.click(101, 1, 'range', listContext());
    expect(ids()).toEqual([101]);
    sel.click(104, 4, 'toggle', listContext(false));
    sel.click(104, 4, 'toggle', listContext(false));
    expect(ids()).toEqual([104]);
    expect(sel.state.get().rangeAnchor).toBe(4);
  });

  test('a failed range read says why and keeps the selection', async () => {
    const { sel, ids } = setup();
    const shown: string[] = [];
    const context: ClickContext = {
      selectable: true,
      rangeIds: () => Promise.reject('database is locked'),
      showStatus: (t) => shown.push(t),
    };
    sel.click(1, 0, 'toggle', context);
    sel.click(3, 2, 'range', context);
    await expect.poll(() => shown).toEqual(['database is locked']);
    expect(ids()).toEqual([1]);
  });
});

describe('whole-list gestures and undo', () => {
  test('select all, invert and clear are undone step by step, each with its label', async () => {
    const { sel, ids, history, status } = setup();
    await sel.selectAll(Promise.resolve([1, 2, 3]), () => undefined);
    expect(sel.state.get()).toMatchObject({ focusedIndex: 0, rangeAnchor: 0 });
    sel.change(new Set([2]));
    await sel.invert(Promise.resolve([1, 2, 3]), () => undefined);
    expect(ids().sort()).toEqual([1, 3]);
    sel.clear();
    expect(status).toEqual([
      'Sichtbare Medien ausgewählt',
      'Auswahl geändert',
      'Auswahl umgekehrt',
      'Auswahl gelöscht',
    ]);
    await history.undo();
    expect(ids().sort()).toEqual([1, 3]);
    await history.undo();
    await history.undo();
    expect(ids().sort()).toEqual([1, 2, 3]);
    // An unchanged set is no step.
    sel.change(new Set([3, 2, 1]));
    expect(history.sizes.undo).toBe(1);
  });

  test('automatic changes and a reset go past the history; an empty list leaves no cursor', async () => {
    const { sel, history } = setup();
    sel.set(new Set([5]));
    sel.setFocus(3);
    sel.remembered.restoreId = 5;
    sel.reset();
    expect(sel.state.get()).toEqual({ selection: new Set(), focusedIndex: null, rangeAnchor: null });
    expect(sel.remembered).toEqual({ assetId: null, restoreId: null });
    expect(await sel.selectAll(Promise.resolve([]), () => undefined)).toBe(true);
    expect(sel.state.get().focusedIndex).toBeNull();
    expect(await sel.selectAll(Promise.reject('weg'), () => undefined)).toBe(false);
    expect(history.sizes.undo).toBe(0);
  });
});

test('the selection outlives a reload of the page through the session, and only while persisted', () => {
  writeSelection([7, 8]);
  const { sel } = setup();
  expect([...sel.state.get().selection]).toEqual([7, 8]);
  const stop = sel.persist();
  sel.set(new Set([9]));
  expect([...setup().sel.state.get().selection]).toEqual([9]);
  stop();
  sel.set(new Set([10]));
  expect([...setup().sel.state.get().selection]).toEqual([9]);
});
