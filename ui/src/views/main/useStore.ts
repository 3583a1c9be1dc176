// A store of the window model read in a view: the view draws again whenever the store's value changes.
// The change goes through React's state, so the changes of one task are drawn together as React batches
// its own state (a store read with useSyncExternalStore would draw each change at once, on its own).
import { useEffect, useState } from 'react';
import type { Store } from '../../state/store';
import type { WindowQuery } from '../../state/browse';
import type { IPhoneView } from '../../state/iphoneView';
import type { MainWindow } from '../../state/mainWindow';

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

// The list query of the window as it stands: re-made when the pane, the choices or the selection change.
export function useWindowQuery(w: MainWindow): WindowQuery {
  const pane = useStore(w.pane.state);
  const { selection } = useStore(w.sel.state);
  useStore(w.view.state);
  useStore(w.side.state);
  return w.view.listQuery(pane, selection);
}

// What the iPhone source shows now.
export function useDevice(w: MainWindow): IPhoneView {
  useStore(w.iphone.state);
  useStore(w.view.state);
  useStore(w.sel.state);
  return w.device();
}
