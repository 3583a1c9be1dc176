// The window model's container: one value, read with get, changed with update, watched with
// subscribe. Views read it through useSyncExternalStore; the slices change it through their actions.
export type Listener = () => void;

export interface Store<S> {
  get(): S;
  subscribe(listener: Listener): () => void;
  // Applies the change and tells the listeners once, unless the value stayed the same object.
  update(change: (current: S) => S): void;
}

export function createStore<S>(initial: S): Store<S> {
  let value = initial;
  const listeners = new Set<Listener>();
  return {
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    update(change) {
      const next = change(value);
      if (Object.is(next, value)) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
  };
}
