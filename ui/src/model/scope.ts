// The asset scope and the scope key derived from the window's browsing state.
import type { AssetScope } from '../platform/commands';
import { aspectRatioChips, type ChipState } from './mediaKinds';
import type { SortKey, SourceMode, ViewMode } from './sort';

export interface BrowseState {
  viewMode: ViewMode;
  sourceMode: SourceMode;
  activeCollectionId: number | null;
  activeFolderPath: string | null;
  activeTimeKey: string | null;
  activeLocationKey: string | null;
  includeSubfolders: boolean;
  includeCollectionSubfolders: boolean;
  selection: ReadonlySet<number>;
  // The selection is a similar-image result: its order is the hit order, which the list keeps.
  selectionInHitOrder?: boolean;
  searchResultIds: number[] | null;
  collectionUnionIds: number[] | null;
  aspectRatioStates: Partial<Record<string, ChipState>>;
  mediaTypeStates: Partial<Record<string, ChipState>>;
}

const inFolder = (s: BrowseState) => s.viewMode === 'source' && s.sourceMode === 'folders';
const inConcreteFolder = (s: BrowseState) => inFolder(s) && s.activeFolderPath !== null;

// Every asset of the catalogue, unfiltered.
export const allScope: AssetScope = {
  collectionId: null,
  collectionAll: false,
  folderPath: null,
  includeSubfolders: true,
  timeKey: null,
  locationKey: null,
  assetIds: null,
  aspectRatios: [],
  mediaTypes: [],
};

export const mediaTypeFilterAllowed = (s: BrowseState): boolean => s.viewMode === 'collection' || inFolder(s);
export const aspectFilterAllowed = (s: BrowseState): boolean => inConcreteFolder(s);

function explicitIds(s: BrowseState): number[] | null {
  if (s.viewMode === 'collection' && s.collectionUnionIds) return s.collectionUnionIds;
  if (s.viewMode === 'source' && s.sourceMode === 'search' && s.searchResultIds) return s.searchResultIds;
  if (s.viewMode === 'source' && s.sourceMode === 'selection')
    return s.selectionInHitOrder ? [...s.selection] : [...s.selection].sort((a, b) => a - b);
  return null;
}

export function deriveScope(s: BrowseState): AssetScope {
  const collection = s.viewMode === 'collection';
  const aspectRatios = aspectFilterAllowed(s)
    ? aspectRatioChips.filter((r) => s.aspectRatioStates[r] === 'filter')
    : [];
  const mediaTypes = mediaTypeFilterAllowed(s)
    ? Object.keys(s.mediaTypeStates)
        .filter((k) => s.mediaTypeStates[k] === 'filter')
        .sort()
    : [];
  return {
    collectionId: collection && !s.collectionUnionIds ? s.activeCollectionId : null,
    collectionAll: collection && s.activeCollectionId === null && !s.collectionUnionIds,
    folderPath: inFolder(s) ? s.activeFolderPath : null,
    includeSubfolders: collection
      ? s.includeCollectionSubfolders
      : aspectRatios.length > 0
        ? false
        : s.includeSubfolders,
    timeKey: s.viewMode === 'source' && s.sourceMode === 'time' ? s.activeTimeKey : null,
    locationKey: s.viewMode === 'source' && s.sourceMode === 'places' ? s.activeLocationKey : null,
    assetIds: explicitIds(s),
    aspectRatios,
    mediaTypes,
  };
}

export function scopeKey(s: BrowseState, scope: AssetScope, sort: SortKey, query: string): string {
  const tail = [
    sort,
    query,
    (scope.assetIds ?? []).join(','),
    scope.aspectRatios.join(','),
    scope.mediaTypes.join(','),
  ].join(':');
  if (s.viewMode === 'collection') {
    return `collection:${s.activeCollectionId ?? 'all'}:${s.includeCollectionSubfolders ? 'sub' : 'direct'}:${tail}`;
  }
  const m = s.sourceMode;
  const node =
    m === 'folders'
      ? (s.activeFolderPath ?? 'all')
      : m === 'time'
        ? (s.activeTimeKey ?? 'all')
        : m === 'places'
          ? (s.activeLocationKey ?? 'all')
          : m;
  return `source:${m}:${node}:${s.includeSubfolders ? 'sub' : 'direct'}:${tail}`;
}

// Lists in which a click adds to the selection instead of replacing it.
export function isSelectable(s: BrowseState): boolean {
  if (s.viewMode === 'collection') return true;
  const m = s.sourceMode;
  return (
    m === 'folders' ||
    m === 'time' ||
    m === 'selection' ||
    m === 'iphone' ||
    (m === 'search' && !!s.searchResultIds)
  );
}
