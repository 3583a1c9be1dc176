// A store of the window model read in a view: the view draws again whenever the store's value changes.
// The change goes through React's state, so the changes of one task are drawn together as React batches
// its own state (a store read with useSyncExternalStore would draw each change at once, on its own).
import { useEffect, useRef, useState } from 'react';
import type { Store } from '../../state/store';
import type { WindowQuery } from '../../state/browse/browse';
import type { IPhoneView } from '../../state/browse/iphoneView';
import type { MainWindow } from '../../state/mainWindow';
import type { SelectionState } from '../../state/browse/selection';

export function useStore<S>(store: Store<S>): S {
  const [, setSeen] = useState(store.get);
  useEffect(() => {
    const sync = () => setSeen(() => store.get());
    // A change between the render and the subscription is drawn too.
    sync();
    return store.subscribe(sync);
  }, [store]);
  return store.get();
}

// One part of a store read in a view: the view draws again only when that part changes (a store of
// many fields, like the selection with its cursor, would otherwise draw every reader on every change).
export function useStorePart<S, T>(store: Store<S>, pick: (s: S) => T): T {
  const picked = useRef(pick);
  picked.current = pick;
  const [, setSeen] = useState(() => pick(store.get()));
  useEffect(() => {
    // The same part as before bails out in React's state without a render.
    const sync = () => setSeen(() => picked.current(store.get()));
    sync();
    return store.subscribe(sync);
  }, [store]);
  return pick(store.get());
}

const selectionOf = (s: SelectionState) => s.selection;

// The selected ids (not the cursor, which moves with every arrow key).
export function useSelection(w: MainWindow): Set<number> {
  return useStorePart(w.sel.state, selectionOf);
}

// The list query of the window as the model derived it.
export function useWindowQuery(w: MainWindow): WindowQuery {
  return useStore(w.windowQuery.state);
}

// What the iPhone source shows now.
export function useDevice(w: MainWindow): IPhoneView {
  useStore(w.iphone.state);
  useStore(w.view.state);
  useSelection(w);
  return w.device();
}
