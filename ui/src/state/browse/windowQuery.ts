// The window's list query as one value: derived from the source selection, the search text, the
// filters and the sort order whenever one of them changes. The shown list follows it at once; while
// the grid is shown, the list's reactions run here too: a new list clears the cursor (or takes the one
// a search result handed over), a pending restore finds the remembered asset again, and the totals
// are read.
import type { AssetList } from './assetList';
import { listQueryKey } from './listQuery';
import type { BrowseView, CollectionChoice, WindowQuery } from './browse';
import type { SourcePaneState } from './sourcePane';
import { createStore, follow, type Store } from '../store';

export interface WindowQueryDeps {
  view: BrowseView;
  pane: Store<SourcePaneState>;
  selection: Store<{ selection: ReadonlySet<number> }>;
  side: Store<CollectionChoice>;
  reloadRevision: Store<{ reloadRevision: number }>;
  list: AssetList;
  listChanged: () => void;
  restoreFocus: () => void;
  // The device's own list is shown: it has no totals to read.
  inDevice: () => boolean;
}

export interface WindowQueryModel {
  state: Store<WindowQuery>;
  // Runs the list's reactions while the grid is shown; answers the function that stops them.
  followList(): () => void;
}

const sameBrowse = (a: WindowQuery['browse'], b: WindowQuery['browse']) =>
  (Object.keys(a) as (keyof typeof a)[]).every((k) => Object.is(a[k], b[k]));

export function createWindowQuery(d: WindowQueryDeps): WindowQueryModel {
  const derive = () => d.view.listQuery(d.pane.get(), d.selection.get().selection, d.side.get());
  const state = createStore(derive());
  const listQuery = (q: WindowQuery) => ({ query: q.query, scope: q.scope, sortOrder: q.sortOrder });
  d.list.setQuery(listQuery(state.get()));
  const update = () => {
    const next = derive();
    const now = state.get();
    if (next.key === now.key && next.scope === now.scope && sameBrowse(next.browse, now.browse)) return;
    // The list takes a new query before anyone reads the new value; a change of the selection alone
    // leaves it as it is.
    if (listQueryKey(listQuery(next)) !== listQueryKey(listQuery(now))) d.list.setQuery(listQuery(next));
    state.update(() => next);
  };
  [d.view.state, d.pane, d.selection, d.side].forEach((store) => store.subscribe(update));

  const identity = () => {
    const q = state.get();
    return `${q.query}\u0000${JSON.stringify(q.scope)}\u0000${q.sortOrder}`;
  };
  return {
    state,
    followList() {
      const stops = [
        follow(
          [state],
          () => [identity()] as const,
          (_identity) => d.listChanged(),
        ),
        follow(
          [state, d.view.state],
          () => [identity(), d.view.state.get().revealToken] as const,
          (_identity, _token) => d.restoreFocus(),
        ),
        follow(
          [state, d.reloadRevision, d.pane, d.side],
          () =>
            [
              state.get().query,
              state.get().scope,
              d.reloadRevision.get().reloadRevision,
              d.inDevice(),
            ] as const,
          (query, scope, _revision, inDevice) => (inDevice ? undefined : d.view.readTotals(query, scope)),
        ),
      ];
      return () => stops.forEach((stop) => stop());
    },
  };
}
