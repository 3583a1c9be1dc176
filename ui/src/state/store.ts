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

type Update<T> = T | ((current: T) => T);
export type FieldSetters<S> = { [K in keyof S]: (update: Update<S[K]>) => void };

// One setter for each field of a store holding a record; a value equal to the old one changes nothing.
export function fieldSetters<S extends object>(store: Store<S>, keys: readonly (keyof S)[]): FieldSetters<S> {
  const out = {} as FieldSetters<S>;
  for (const key of keys)
    out[key] = (update) =>
      store.update((s) => {
        const next =
          typeof update === 'function' ? (update as (c: S[typeof key]) => S[typeof key])(s[key]) : update;
        return Object.is(next, s[key]) ? s : { ...s, [key]: next };
      });
  return out;
}

type Cleanup = void | (() => void);

// Runs `effect` with the values `deps` picks, again whenever one of them changed (compared one by one,
// by identity), first calling what the previous run answered. Changes are looked at once the action
// that made them is done (in a microtask), so a reaction sees all of an action's changes at once, as
// an effect after a render would. Answers the function that stops it and calls the last cleanup.
export function follow<T extends readonly unknown[]>(
  stores: readonly Store<unknown>[],
  deps: () => T,
  effect: (...values: [...T]) => Cleanup,
): () => void {
  let seen: T | null = null;
  let cleanup: Cleanup;
  let queued = false;
  let stopped = false;
  const check = () => {
    queued = false;
    if (stopped) return;
    const now = deps();
    if (seen && now.length === seen.length && now.every((v, i) => Object.is(v, seen![i]))) return;
    seen = now;
    if (cleanup) cleanup();
    cleanup = effect(...now);
  };
  const queue = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(check);
  };
  check();
  const offs = stores.map((s) => s.subscribe(queue));
  return () => {
    stopped = true;
    offs.forEach((off) => off());
    if (cleanup) cleanup();
  };
}

// A view of `store` whose listeners can be held back: while held, changes apply at once (get answers
// them) but the listeners hear of them only when the last hold is released, and then once.
export function holdable<S>(store: Store<S>): { store: Store<S>; hold: () => () => void } {
  const listeners = new Set<Listener>();
  let holds = 0;
  let missed = false;
  const tell = () => {
    for (const listener of [...listeners]) listener();
  };
  store.subscribe(() => {
    if (holds > 0) missed = true;
    else tell();
  });
  return {
    store: {
      get: store.get,
      update: store.update,
      subscribe(listener) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    },
    hold() {
      holds++;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds--;
        if (holds === 0 && missed) {
          missed = false;
          tell();
        }
      };
    },
  };
}
