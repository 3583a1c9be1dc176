// The asset record at the window's focused index, read as one item of the current list.
import { useEffect, useRef, useState } from 'react';
import type { AssetRecord, AssetScope } from '../../platform/commands';
import type { AssetList } from '../../state/assetList';
import type { MainWindow } from '../../state/mainWindow';
import type { SortKey } from '../../model/sort';
import { useStore, useWindowQuery } from './useStore';

export interface FocusedAssetInput {
  list: AssetList;
  focusedIndex: number | null;
  totalCount: number;
  query: string;
  scope: AssetScope;
  sortOrder: SortKey;
  reloadRevision: number;
  // A list the window holds itself (the iPhone's files): the item is taken from it, not read.
  virtualAssets?: readonly AssetRecord[];
}

const inList = (index: number | null, count: number): index is number =>
  index !== null && index >= 0 && index < count;

export function useFocusedAsset({
  list,
  focusedIndex,
  totalCount,
  query,
  scope,
  sortOrder,
  reloadRevision,
  virtualAssets,
}: FocusedAssetInput): AssetRecord | null {
  const [read, setRead] = useState<AssetRecord | null>(null);
  // Only the answer of the newest request is applied.
  const request = useRef(0);
  const virtual = virtualAssets !== undefined;
  useEffect(() => {
    const current = ++request.current;
    if (virtual || !inList(focusedIndex, totalCount)) {
      setRead(null);
      return;
    }
    // The same query as the list's keeps its pages; the hook's own query is the one read.
    list.setQuery({ query, scope, sortOrder });
    list.item(focusedIndex).then(
      (asset) => current === request.current && setRead(asset),
      // Unknown is not the old asset: a failed read leaves nothing focused.
      () => current === request.current && setRead(null),
    );
  }, [list, focusedIndex, totalCount, query, scope, sortOrder, reloadRevision, virtual]);
  if (virtualAssets) return inList(focusedIndex, virtualAssets.length) ? virtualAssets[focusedIndex] : null;
  return read;
}

// The focused asset of the window as it shows now (the iPhone's files from the window's own list).
export function useWindowFocusedAsset(w: MainWindow): AssetRecord | null {
  const { query, scope, sortOrder } = useWindowQuery(w);
  const { focusedIndex } = useStore(w.sel.state);
  const { totalCount } = useStore(w.view.state);
  const { reloadRevision } = useStore(w.catalog.state);
  const { sourceMode } = useStore(w.pane.state);
  useStore(w.iphone.state);
  return useFocusedAsset({
    list: w.list,
    focusedIndex,
    totalCount,
    query,
    scope,
    sortOrder,
    reloadRevision,
    virtualAssets: sourceMode === 'iphone' ? w.device().shown : undefined,
  });
}
