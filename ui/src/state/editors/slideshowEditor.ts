// The slideshow editor's own state while it is shown: the current item and the checks of each side,
// the candidates' sort, the column split, the context menu, the pointer drag and the order undo.
// Order changes go to the host, which writes them and hands the new order back.
import type { AssetRecord } from '../../platform/records';
import {
  addToShow,
  candidates,
  isSlideshowAudio,
  moveInShow,
  pushUndo,
  removeFromShow,
  showOrder,
  type CandidateSort,
  type OrderEdit,
} from '../../model/slideshow';
import { createStore } from '../store';

export type EditorSide = 'show' | 'available';

export interface EditorMenu {
  asset: AssetRecord;
  side: EditorSide;
  x: number;
  y: number;
  openAbove: boolean;
}

export interface EditorDrag {
  id: number;
  side: EditorSide;
  x: number;
  y: number;
  moved: boolean;
}

// What lies under the pointer during a drag: a show card (and which half), the candidates grid, or
// nothing of the editor.
export type DropPoint = { side: 'show'; id: number; after: boolean } | { side: 'available' } | null;

export interface EditorState {
  current: Record<EditorSide, number | null>;
  checked: Record<EditorSide, ReadonlySet<number>>;
  activeSide: EditorSide;
  sort: CandidateSort;
  descending: boolean;
  ratio: 2 | 3 | 4;
  menu: EditorMenu | null;
  drag: EditorDrag | null;
  dropTarget: { id: number; after: boolean } | null;
  saving: boolean;
  undo: number[][];
  // Grows when the current item of the active side should be scrolled into view.
  revealToken: number;
}

// How an editor starts: the candidates in collection order, the show taking four fifths.
export const openingLayout = { sort: 'collection', descending: false, ratio: 4 } as const;

export interface EditorHost {
  activeIds: () => readonly number[];
  assets: () => readonly AssetRecord[];
  // Writes the order; true once it is stored.
  onChange: (ids: number[]) => Promise<boolean>;
  onAdvanceAfterRemoval: (next: AssetRecord | null, remainingImages: AssetRecord[]) => void;
}

export interface EditorKey {
  key: string;
  primary: boolean;
  alt: boolean;
}

// A pointer has to travel this far before a press becomes a drag.
export const dragThresholdPx = 6;
const menuWidth = 220;

const empty: ReadonlySet<number> = new Set();

const openingState = (): EditorState => ({
  current: { show: null, available: null },
  checked: { show: empty, available: empty },
  activeSide: 'show',
  ...openingLayout,
  menu: null,
  drag: null,
  dropTarget: null,
  saving: false,
  undo: [],
  revealToken: 0,
});

export function createSlideshowEditor(host: EditorHost) {
  const state = createStore<EditorState>(openingState());
  const set = (change: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)) =>
    state.update((s) => ({ ...s, ...(typeof change === 'function' ? change(s) : change) }));
  const byId = () => new Map(host.assets().map((a) => [a.id, a]));
  const isAudio = () => {
    const audio = new Set(
      host
        .assets()
        .filter(isSlideshowAudio)
        .map((a) => a.id),
    );
    return (id: number) => audio.has(id);
  };
  const setCurrent = (side: EditorSide, id: number | null) =>
    set((s) => ({ current: { ...s.current, [side]: id } }));
  const setChecked = (side: EditorSide, ids: ReadonlySet<number>) =>
    set((s) => ({ checked: { ...s.checked, [side]: ids } }));
  // The ids of one side in the order it shows them.
  const sideIds = (side: EditorSide): readonly number[] => {
    if (side === 'show') return host.activeIds();
    const s = state.get();
    return candidates(host.assets(), host.activeIds(), s.sort, s.descending).map((a) => a.id);
  };

  // The order goes to the host; the undo step is taken back when the write fails.
  const applyOrder = async (ids: readonly number[], recordUndo = true): Promise<boolean> => {
    const ordered = showOrder(ids, isAudio());
    const before = [...host.activeIds()];
    set((s) => ({ saving: true, undo: recordUndo ? pushUndo(s.undo, before) : s.undo }));
    let ok = false;
    try {
      ok = await host.onChange(ordered);
    } finally {
      set((s) => ({ saving: false, undo: !ok && recordUndo ? s.undo.slice(0, -1) : s.undo }));
    }
    return ok;
  };
  const applyEdit = (edit: OrderEdit | null, after: (edit: OrderEdit) => void) => {
    if (!edit) return Promise.resolve(false);
    after(edit);
    return applyOrder(edit.ids);
  };

  const editor = {
    state,
    applyOrder,
    // Another show opened: the editor starts as it opens.
    reset: () => state.update(openingState),

    addToShow(id: number) {
      const s = state.get();
      return applyEdit(addToShow(host.activeIds(), [id], s.current.show, isAudio()), (e) =>
        set({ current: { show: e.current, available: null } }),
      );
    },

    addManyToShow(ids: readonly number[]) {
      const s = state.get();
      return applyEdit(addToShow(host.activeIds(), ids, s.current.show, isAudio()), (e) =>
        set((now) => ({
          current: { ...now.current, show: e.current },
          checked: { ...now.checked, available: empty },
        })),
      );
    },

    async removeFromShow(ids: readonly number[]) {
      const edit = removeFromShow(host.activeIds(), ids, state.get().current.show, isAudio());
      if (!edit) return false;
      set((now) => ({
        current: { show: edit.current, available: edit.removed[0] },
        checked: { ...now.checked, show: empty },
      }));
      const ok = await applyOrder(edit.ids);
      if (ok) {
        const records = byId();
        const next = edit.current !== null && !isAudio()(edit.current) ? edit.current : null;
        host.onAdvanceAfterRemoval(
          next === null ? null : (records.get(next) ?? null),
          edit.remainingImages.map((id) => records.get(id)).filter((a): a is AssetRecord => !!a),
        );
      }
      return ok;
    },

    moveInShow(ids: readonly number[], targetId: number, after: boolean) {
      return applyEdit(moveInShow(host.activeIds(), ids, targetId, after, isAudio()), (e) =>
        setCurrent('show', e.current),
      );
    },

    undo() {
      const s = state.get();
      if (s.saving || s.undo.length === 0) return Promise.resolve(false);
      const last = s.undo[s.undo.length - 1];
      set({ undo: s.undo.slice(0, -1) });
      return applyOrder(last, false);
    },

    select(side: EditorSide, id: number) {
      set((s) => ({ activeSide: side, current: { ...s.current, [side]: id } }));
    },
    // The viewer shows an item of the show: it becomes the show's current item.
    followViewer: (id: number) => {
      if (host.activeIds().includes(id)) setCurrent('show', id);
    },
    toggleCheck(side: EditorSide, id: number) {
      const next = new Set(state.get().checked[side]);
      if (!next.delete(id)) next.add(id);
      setChecked(side, next);
    },
    checkAll: () => {
      const side = state.get().activeSide;
      setChecked(side, new Set(sideIds(side)));
    },
    invertChecks: () => {
      const s = state.get();
      const checked = s.checked[s.activeSide];
      setChecked(s.activeSide, new Set(sideIds(s.activeSide).filter((id) => !checked.has(id))));
    },
    clearChecks: (side: EditorSide = state.get().activeSide) => setChecked(side, empty),
    // The checked items of a side when the given one is among them, else the given one alone.
    targets(side: EditorSide, id: number): number[] {
      const checked = state.get().checked[side];
      return checked.has(id) ? sideIds(side).filter((x) => checked.has(x)) : [id];
    },
    // The checked items of a side, else its current one.
    checkedOrCurrent(side: EditorSide): number[] {
      const s = state.get();
      const checked = s.checked[side];
      if (checked.size > 0) return sideIds(side).filter((x) => checked.has(x));
      return s.current[side] === null ? [] : [s.current[side]];
    },

    // The window-wide keys; true when the key was the editor's.
    key(k: EditorKey): boolean {
      const s = state.get();
      if (s.saving) return false;
      const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
      if (key === 'Escape' && !k.primary) {
        if (s.menu) set({ menu: null });
        else editor.clearChecks();
        return true;
      }
      if (!k.primary || k.alt) return false;
      if (key === 'a') editor.checkAll();
      else if (key === 'i') editor.invertChecks();
      else if (key === 'ArrowLeft' && s.activeSide === 'available')
        void editor.addManyToShow(editor.checkedOrCurrent('available'));
      else if (key === 'ArrowRight' && s.activeSide === 'show')
        void editor.removeFromShow(editor.checkedOrCurrent('show'));
      else return false;
      return true;
    },

    openMenu(
      asset: AssetRecord,
      side: EditorSide,
      x: number,
      y: number,
      area: { width: number; height: number },
    ) {
      set({
        menu: {
          asset,
          side,
          x: Math.max(8, Math.min(x, area.width - menuWidth)),
          y,
          openAbove: y > area.height / 2,
        },
      });
    },
    closeMenu: () => {
      if (state.get().menu) set({ menu: null });
    },

    // A press of the main button on a card: its side becomes active, the card current.
    press(side: EditorSide, id: number, x: number, y: number) {
      set((s) => ({
        activeSide: side,
        current: { ...s.current, [side]: id },
        drag: { id, side, x, y, moved: false },
        dropTarget: null,
      }));
    },
    pointerMove(x: number, y: number, over: DropPoint) {
      const d = state.get().drag;
      if (!d) return;
      const moved = d.moved || Math.hypot(x - d.x, y - d.y) > dragThresholdPx;
      if (!moved) return;
      const target = over?.side === 'show' && over.id !== d.id ? { id: over.id, after: over.after } : null;
      set({ drag: d.moved ? d : { ...d, moved: true }, dropTarget: target });
    },
    release(over: DropPoint) {
      const s = state.get();
      set({ drag: null, dropTarget: null });
      const d = s.drag;
      if (!d || !d.moved || s.saving || !over) return;
      if (d.side === 'show' && over.side === 'available')
        void editor.removeFromShow(editor.targets('show', d.id));
      else if (over.side === 'show' && d.side === 'show')
        void editor.moveInShow(editor.targets('show', d.id), over.id, over.after);
      else if (over.side === 'show') void editor.addToShow(d.id);
    },
    cancelDrag: () => set({ drag: null, dropTarget: null }),

    setRatio: (ratio: 2 | 3 | 4) => set((s) => (s.ratio === ratio ? {} : { ratio })),
    setSort: (sort: CandidateSort) => set({ sort }),
    toggleDirection: () => set((s) => ({ descending: !s.descending })),
    reveal: () => set((s) => ({ revealToken: s.revealToken + 1 })),
  };
  return editor;
}

export type SlideshowEditorModel = ReturnType<typeof createSlideshowEditor>;
