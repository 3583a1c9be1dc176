// The grid's selection with its focus (the cursor) and the anchor of a range, and the asset the focus
// last stood on, so that a changed list finds it again. Gestures go through `change` and are recorded
// in the undo history; automatic changes (a switch, moved or downloaded items leaving) go past it.
import { onPageLeave } from '../../platform/page';
import { readSelection, writeSelection } from '../../platform/storage';
import { errorText } from '../../model/errors';
import { createStore, type Store } from '../store';
import { selectionEntry, type UndoHistory } from '../window/undo';

export type SelectMode = 'toggle' | 'range';

export interface SelectionState {
  selection: Set<number>;
  focusedIndex: number | null;
  rangeAnchor: number | null;
}

type Update<T> = T | ((current: T) => T);
const apply = <T>(update: Update<T>, current: T): T =>
  typeof update === 'function' ? (update as (c: T) => T)(current) : update;

export interface ClickContext {
  // False where a click picks one item only (views that cannot hold a selection of their own).
  selectable: boolean;
  // The ids of `count` items of the shown list from `first`.
  rangeIds: (first: number, count: number) => Promise<number[]> | number[];
  showStatus: (text: string, kind?: 'error') => void;
}

export interface Selection {
  state: Store<SelectionState>;
  // The asset the focus last stood on, and the one a changed list is to find and focus again.
  remembered: { assetId: number | null; restoreId: number | null };
  set(update: Update<Set<number>>): void;
  setFocus(update: Update<number | null>): void;
  setAnchor(update: Update<number | null>): void;
  // A gesture: recorded in the history when it changes the set.
  change(update: Update<Set<number>>, label?: string): void;
  // A click on a card: a toggle, or with the range key everything between the anchor and the card.
  click(id: number, index: number, mode: SelectMode, context: ClickContext): void;
  // Every id of the shown list; or the shown list's ids that were not selected.
  selectAll(ids: Promise<number[]>, showStatus: (text: string, kind?: 'error') => void): Promise<boolean>;
  invert(ids: Promise<number[]>, showStatus: (text: string, kind?: 'error') => void): Promise<void>;
  clear(): void;
  // Forgets everything: the ids named the catalogue that was open.
  reset(): void;
  // Keeps the selection in the session across reloads of the page; answers the function that stops.
  persist(): () => void;
}

export function createSelection(history: UndoHistory): Selection {
  const state = createStore<SelectionState>({
    selection: readSelection(),
    focusedIndex: null,
    rangeAnchor: null,
  });
  const set = (update: Update<Set<number>>) =>
    state.update((s) => {
      const next = apply(update, s.selection);
      return next === s.selection ? s : { ...s, selection: next };
    });
  const setFocus = (update: Update<number | null>) =>
    state.update((s) => {
      const next = apply(update, s.focusedIndex);
      return next === s.focusedIndex ? s : { ...s, focusedIndex: next };
    });
  const setAnchor = (update: Update<number | null>) =>
    state.update((s) => {
      const next = apply(update, s.rangeAnchor);
      return next === s.rangeAnchor ? s : { ...s, rangeAnchor: next };
    });
  const restore = (ids: Set<number>) => {
    set(ids);
    setAnchor(null);
  };
  const change = (update: Update<Set<number>>, label = 'Auswahl geändert') => {
    const before = state.get().selection;
    const next = apply(update, before);
    set(next);
    const entry = selectionEntry(before, next, label, restore);
    if (entry) history.record(entry);
  };
  const remembered = { assetId: null as number | null, restoreId: null as number | null };

  return {
    state,
    remembered,
    set,
    setFocus,
    setAnchor,
    change,
    click(id, index, mode, context) {
      remembered.assetId = id;
      setFocus(index);
      if (!context.selectable) {
        change(new Set([id]));
        setAnchor(index);
        return;
      }
      const anchor = state.get().rangeAnchor;
      if (mode === 'range' && anchor !== null) {
        const first = Math.min(anchor, index);
        const count = Math.max(anchor, index) - first + 1;
        Promise.resolve(context.rangeIds(first, count)).then(
          (ids) => change((s) => new Set([...s, ...ids])),
          (error) => context.showStatus(errorText(error), 'error'),
        );
        return;
      }
      setAnchor(index);
      change((current) => {
        const next = new Set(current);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
    },
    selectAll: (ids, showStatus) =>
      ids.then(
        (all) => {
          change(new Set(all), 'Sichtbare Medien ausgewählt');
          setAnchor(all.length ? 0 : null);
          setFocus(all.length ? 0 : null);
          return true;
        },
        (error) => {
          showStatus(errorText(error), 'error');
          return false;
        },
      ),
    invert: (ids, showStatus) =>
      ids.then(
        (all) => {
          change((current) => new Set(all.filter((id) => !current.has(id))), 'Auswahl umgekehrt');
          setAnchor(all.length ? 0 : null);
          setFocus(all.length ? 0 : null);
        },
        (error) => showStatus(errorText(error), 'error'),
      ),
    clear() {
      change(new Set(), 'Auswahl gelöscht');
      setAnchor(null);
    },
    reset() {
      state.update(() => ({ selection: new Set(), focusedIndex: null, rangeAnchor: null }));
      remembered.assetId = null;
      remembered.restoreId = null;
    },
    persist() {
      const save = () => writeSelection(state.get().selection);
      save();
      let seen = state.get().selection;
      const off = state.subscribe(() => {
        if (state.get().selection === seen) return;
        seen = state.get().selection;
        save();
      });
      const offLeave = onPageLeave(save);
      return () => {
        off();
        offLeave();
      };
    },
  };
}
