// The window's stored preferences: pane widths, the palette and the remembered sort orders.
import {
  legacySortKeyOfCollection,
  readIntInRange,
  readJson,
  readText,
  removeKey,
  sortKeyOfCollection,
  storageKeys,
  writeJson,
  writeText,
} from '../../platform/storage';
import { clampPaneWidth, type Pane, type StoredWidths } from '../../model/layout';
import { paletteFrom, type Palette } from '../../model/palette';
import { isSortKey, type SortKey, type ViewMode } from '../../model/sort';

export function readStoredWidths(): StoredWidths {
  return {
    source: readIntInRange(storageKeys.sourcePaneWidth, 180, 1200),
    target: readIntInRange(storageKeys.targetPaneWidth, 200, 1200),
  };
}

const widthKey = (pane: Pane) =>
  pane === 'source' ? storageKeys.sourcePaneWidth : storageKeys.targetPaneWidth;

// Clamps a width the user dragged or keyed to, stores it and returns it.
export function setPaneWidth(pane: Pane, width: number, windowWidth: number, otherShown: number): number {
  const value = clampPaneWidth(pane, width, windowWidth, otherShown);
  writeText(widthKey(pane), String(value));
  return value;
}

export function resetPaneWidth(pane: Pane): void {
  removeKey(widthKey(pane));
}

export function readPalette(): Palette {
  return paletteFrom(
    readJson(storageKeys.colorPalette),
    readText(storageKeys.gridBackground),
    readText(storageKeys.chromeBackground),
  );
}

export function writePalette(palette: Palette): void {
  writeJson(storageKeys.colorPalette, palette);
  writeText(storageKeys.gridBackground, palette.gridBackground);
  writeText(storageKeys.chromeBackground, palette.chromeBackground);
}

export function rememberedSort(view: ViewMode, collectionId: number | null): SortKey {
  const candidates = [
    view === 'source' ? storageKeys.sortSource : sortKeyOfCollection(collectionId),
    legacySortKeyOfCollection(collectionId),
    ...(collectionId === null ? [storageKeys.sortGlobal] : []),
  ];
  for (const key of candidates) {
    const v = readText(key);
    if (isSortKey(v)) return v;
  }
  return view === 'collection' && collectionId !== null ? 'manual' : 'captured_desc';
}

export function rememberSort(view: ViewMode, collectionId: number | null, k: SortKey): void {
  if (view === 'source') {
    writeText(storageKeys.sortSource, k);
    writeText(storageKeys.sortGlobal, k);
  } else {
    writeText(sortKeyOfCollection(collectionId), k);
  }
}
