// The asset record at the window's focused index, read as one item of the current list.
import { useEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { AssetList } from '../../state/browse/assetList';
import { listQueryKey } from '../../state/browse/listQuery';
import type { MainWindow } from '../../state/mainWindow';
import type { SelectionState } from '../../state/browse/selection';
import { useStore, useStorePart, useWindowQuery } from './useStore';

export interface FocusedAssetInput {
  // The window's list, which follows the window's query.
  list: AssetList;
  focusedIndex: number | null;
  totalCount: number;
  reloadRevision: number;
  // A list the window holds itself (the iPhone's files): the item is taken from it, not read.
  virtualAssets?: readonly AssetRecord[];
}

const sameRecord = (a: AssetRecord, b: AssetRecord) => {
  const keys = Object.keys(a) as (keyof AssetRecord)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
};

const inList = (index: number | null, count: number): index is number =>
  index !== null && index >= 0 && index < count;

export function useFocusedAsset({
  list,
  focusedIndex,
  totalCount,
  reloadRevision,
  virtualAssets,
}: FocusedAssetInput): AssetRecord | null {
  const listKey = list.query ? listQueryKey(list.query) : null;
  // The record read for an index (and the reload it was read after).
  const [read, setRead] = useState<{ index: number; revision: number; asset: AssetRecord | null } | null>(
    null,
  );
  // Only the answer of the newest request is applied.
  const request = useRef(0);
  const virtual = virtualAssets !== undefined;
  useEffect(() => {
    const current = ++request.current;
    if (virtual || !inList(focusedIndex, totalCount)) {
      setRead(null);
      return;
    }
    const answer = (asset: AssetRecord | null) => {
      if (current !== request.current) return;
      // A stored record equal to the one the grid holds stays that very object, so that what is drawn
      // from it is not drawn again.
      const held = asset && list.itemAt(focusedIndex);
      setRead({
        index: focusedIndex,
        revision: reloadRevision,
        asset: held && sameRecord(held, asset) ? held : asset,
      });
    };
    list.item(focusedIndex).then(
      answer,
      // Unknown is not the old asset: a failed read leaves nothing focused.
      () => answer(null),
    );
  }, [list, focusedIndex, totalCount, listKey, reloadRevision, virtual]);
  if (virtualAssets) return inList(focusedIndex, virtualAssets.length) ? virtualAssets[focusedIndex] : null;
  if (!inList(focusedIndex, totalCount)) return null;
  if (read && read.index === focusedIndex) return read.asset;
  // A step of the cursor shows the record of the page the grid holds for this very list at once,
  // until the read brings the stored one. After a reload the held page may be older: not used.
  const held = !read || read.revision === reloadRevision ? list.itemAt(focusedIndex) : undefined;
  return held ?? read?.asset ?? null;
}

const focusOf = (s: SelectionState) => s.focusedIndex;

// The focused asset of the window as it shows now (the iPhone's files from the window's own list,
// unless the grid shows a collection).
export function useWindowFocusedAsset(w: MainWindow): AssetRecord | null {
  useWindowQuery(w);
  const focusedIndex = useStorePart(w.sel.state, focusOf);
  const { totalCount } = useStore(w.view.state);
  const { reloadRevision } = useStore(w.catalog.state);
  const { sourceMode } = useStore(w.pane.state);
  const { viewMode } = useStore(w.side.state);
  useStore(w.iphone.state);
  return useFocusedAsset({
    list: w.list,
    focusedIndex,
    totalCount,
    reloadRevision,
    virtualAssets: sourceMode === 'iphone' && viewMode === 'source' ? w.device().shown : undefined,
  });
}
