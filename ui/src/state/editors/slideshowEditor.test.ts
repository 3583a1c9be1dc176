// The editor's order changes against a host that stores the order after a write it controls: undo
// step by step, nothing while a save runs, the keys of each side and the pointer drag's rules.
import { describe, expect, test } from 'vitest';
import type { AssetRecord } from '../../platform/records';
import { asset } from '../../test/fixtures';
import { createSlideshowEditor } from './slideshowEditor';

function setup(initial: number[] = [1, 2, 3, 100]) {
  const assets: AssetRecord[] = [
    ...[1, 2, 3, 4, 5].map((id) => asset(id)),
    asset(100, { filename: 'a.mp3', extension: 'mp3' }),
    asset(101, { filename: 'b.mp3', extension: 'mp3' }),
  ];
  let activeIds = [...initial];
  const writes: number[][] = [];
  const advanced: { next: number | null; rest: number[] }[] = [];
  // While set, writes wait until `release` is called.
  let hold: (() => void) | null = null;
  let held = false;
  let fail = false;
  const editor = createSlideshowEditor({
    activeIds: () => activeIds,
    assets: () => assets,
    onChange: async (ids) => {
      writes.push(ids);
      if (held) await new Promise<void>((r) => (hold = r));
      if (fail) return false;
      activeIds = ids;
      return true;
    },
    onAdvanceAfterRemoval: (next, rest) =>
      advanced.push({ next: next?.id ?? null, rest: rest.map((a) => a.id) }),
  });
  return {
    editor,
    writes,
    advanced,
    ids: () => activeIds,
    s: () => editor.state.get(),
    holdWrites: () => (held = true),
    release: () => {
      held = false;
      hold?.();
    },
    failWrites: () => (fail = true),
  };
}

const key = (k: string, primary = true) => ({ key: k, primary, alt: false });

describe('undo', () => {
  test('three changes come back one by one; a failed write leaves no step', async () => {
    const t = setup([1, 2]);
    await t.editor.addToShow(3);
    await t.editor.moveInShow([3], 1, false);
    await t.editor.removeFromShow([1]);
    expect(t.ids()).toEqual([3, 2]);
    await t.editor.undo();
    expect(t.ids()).toEqual([3, 1, 2]);
    await t.editor.undo();
    expect(t.ids()).toEqual([1, 2, 3]);
    await t.editor.undo();
    expect(t.ids()).toEqual([1, 2]);
    expect(await t.editor.undo()).toBe(false);

    t.failWrites();
    await t.editor.addToShow(4);
    expect(t.s().undo).toEqual([]);
  });

  test('nothing happens while a save runs', async () => {
    const t = setup([1, 2]);
    await t.editor.addToShow(3);
    t.holdWrites();
    const running = t.editor.addToShow(4);
    expect(t.s().saving).toBe(true);
    expect(await t.editor.undo()).toBe(false);
    expect(t.editor.key(key('a'))).toBe(false);
    t.release();
    await running;
    expect(t.s().saving).toBe(false);
    expect(t.s().undo).toEqual([
      [1, 2],
      [1, 2, 3],
    ]);
  });
});

describe('keys', () => {
  test('Ctrl+A and Ctrl+I check the active side; Escape clears them, or closes the menu first', () => {
    const t = setup();
    expect(t.editor.key(key('a'))).toBe(true);
    expect([...t.s().checked.show]).toEqual([1, 2, 3, 100]);
    t.editor.select('available', 4);
    t.editor.toggleCheck('available', 4);
    t.editor.key(key('i'));
    expect([...t.s().checked.available]).toEqual([5, 101]);
    t.editor.openMenu(asset(5), 'available', 10, 10, { width: 800, height: 600 });
    t.editor.key(key('Escape', false));
    expect(t.s().menu).toBeNull();
    expect(t.s().checked.available.size).toBe(2);
    t.editor.key(key('Escape', false));
    expect(t.s().checked.available.size).toBe(0);
    expect(t.s().checked.show.size).toBe(4);
    expect(t.editor.key({ key: 'a', primary: true, alt: true })).toBe(false);
  });

  test('Ctrl+← adds the checked candidates after the current show item; Ctrl+→ removes from the show', async () => {
    const t = setup();
    t.editor.select('show', 1);
    t.editor.select('available', 101);
    t.editor.toggleCheck('available', 5);
    t.editor.toggleCheck('available', 4);
    t.editor.key(key('ArrowRight'));
    // The candidates' side is active: → does nothing there.
    expect(t.writes).toEqual([]);
    t.editor.key(key('ArrowLeft'));
    await Promise.resolve();
    expect(t.writes.at(-1)).toEqual([1, 4, 5, 2, 3, 100]);
    expect(t.s().current.show).toBe(5);
    expect(t.s().checked.available.size).toBe(0);

    t.editor.select('show', 4);
    t.editor.key(key('ArrowRight'));
    await Promise.resolve();
    expect(t.writes.at(-1)).toEqual([1, 5, 2, 3, 100]);
    expect(t.s().current).toEqual({ show: 5, available: 4 });
  });
});

describe('pointer drag', () => {
  test('a press becomes a drag only past 6 px; a show card let go over the candidates leaves the show', async () => {
    const t = setup();
    t.editor.press('show', 2, 100, 100);
    t.editor.pointerMove(104, 103, { side: 'available' });
    expect(t.s().drag?.moved).toBe(false);
    t.editor.release({ side: 'available' });
    expect(t.writes).toEqual([]);

    t.editor.press('show', 2, 100, 100);
    t.editor.pointerMove(110, 100, { side: 'available' });
    expect(t.s().drag?.moved).toBe(true);
    t.editor.release({ side: 'available' });
    await Promise.resolve();
    await Promise.resolve();
    expect(t.ids()).toEqual([1, 3, 100]);
    expect(t.advanced).toEqual([{ next: 3, rest: [1, 3] }]);
  });

  test('checked show cards move together; an audio file dropped between images stays after them', async () => {
    const t = setup([1, 2, 3, 4, 100]);
    t.editor.toggleCheck('show', 3);
    t.editor.toggleCheck('show', 4);
    t.editor.press('show', 4, 0, 0);
    t.editor.pointerMove(50, 0, { side: 'show', id: 1, after: false });
    expect(t.s().dropTarget).toEqual({ id: 1, after: false });
    t.editor.release({ side: 'show', id: 1, after: false });
    await Promise.resolve();
    expect(t.writes.at(-1)).toEqual([3, 4, 1, 2, 100]);

    t.editor.press('show', 100, 0, 0);
    t.editor.pointerMove(50, 0, { side: 'show', id: 1, after: true });
    t.editor.release({ side: 'show', id: 1, after: true });
    await Promise.resolve();
    expect(t.writes.at(-1)).toEqual([3, 4, 1, 2, 100]);
  });

  test('a candidate let go over a show card joins after the current item, not at the drop point', async () => {
    const t = setup([1, 2, 3]);
    t.editor.select('show', 1);
    t.editor.press('available', 5, 0, 0);
    t.editor.pointerMove(40, 0, { side: 'show', id: 3, after: true });
    t.editor.release({ side: 'show', id: 3, after: true });
    await Promise.resolve();
    expect(t.writes.at(-1)).toEqual([1, 5, 2, 3]);
    // Let go outside both grids: nothing.
    t.editor.press('available', 4, 0, 0);
    t.editor.pointerMove(40, 0, null);
    t.editor.release(null);
    expect(t.writes).toHaveLength(1);
  });
});

test('the menu stays inside the window and opens upwards in its lower half', () => {
  const t = setup();
  t.editor.openMenu(asset(1), 'show', 790, 500, { width: 800, height: 600 });
  expect(t.s().menu).toMatchObject({ x: 580, y: 500, openAbove: true });
  t.editor.openMenu(asset(1), 'show', 2, 100, { width: 800, height: 600 });
  expect(t.s().menu).toMatchObject({ x: 8, openAbove: false });
});
