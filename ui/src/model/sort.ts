// The 26 sort orders, their groups in the picker, and the rules that force an order.

export const sortOrders = [
  ['manual', 'Eigene Reihenfolge', 'manual_desc'],
  ['manual_desc', 'Eigene Reihenfolge: umgekehrt', 'manual'],
  ['selection_order', 'Trefferreihenfolge', 'selection_order_desc'],
  ['selection_order_desc', 'Trefferreihenfolge: umgekehrt', 'selection_order'],
  ['captured_desc', 'Aufnahme: neu zuerst', 'captured_asc'],
  ['captured_asc', 'Aufnahme: alt zuerst', 'captured_desc'],
  ['modified_desc', 'Geändert: neu zuerst', 'modified_asc'],
  ['modified_asc', 'Geändert: alt zuerst', 'modified_desc'],
  ['name_asc', 'Dateiname: A–Z', 'name_desc'],
  ['name_desc', 'Dateiname: Z–A', 'name_asc'],
  ['folder_asc', 'Ordnername: A–Z', 'folder_desc'],
  ['folder_desc', 'Ordnername: Z–A', 'folder_asc'],
  ['track_title_asc', 'Trackname: A–Z', 'track_title_desc'],
  ['track_title_desc', 'Trackname: Z–A', 'track_title_asc'],
  ['extension_asc', 'Art: A–Z', 'extension_desc'],
  ['extension_desc', 'Art: Z–A', 'extension_asc'],
  ['imported_desc', 'Zuletzt importiert', 'imported_asc'],
  ['imported_asc', 'Zuerst importiert', 'imported_desc'],
  ['rating_desc', 'Bewertung', 'rating_asc'],
  ['rating_asc', 'Bewertung: niedrig zuerst', 'rating_desc'],
  ['format_size_asc', 'Formatgröße: klein zuerst', 'format_size_desc'],
  ['format_size_desc', 'Formatgröße: groß zuerst', 'format_size_asc'],
  ['file_size_asc', 'Dateigröße: klein zuerst', 'file_size_desc'],
  ['file_size_desc', 'Dateigröße: groß zuerst', 'file_size_asc'],
  ['duration_asc', 'Medienlänge: kurz zuerst', 'duration_desc'],
  ['duration_desc', 'Medienlänge: lang zuerst', 'duration_asc'],
] as const;

export type SortKey = (typeof sortOrders)[number][0];

const labels = new Map<string, string>(sortOrders.map(([k, l]) => [k, l]));
const reverses = new Map<string, SortKey>(sortOrders.map(([k, , r]) => [k, r]));

export const isSortKey = (v: unknown): v is SortKey => typeof v === 'string' && labels.has(v);
export const sortLabel = (k: SortKey): string => labels.get(k)!;
export const reverseSort = (k: SortKey): SortKey => reverses.get(k)!;

export const sortGroups = [
  { label: 'Trefferreihenfolge', asc: 'selection_order', desc: 'selection_order_desc' },
  { label: 'Dateiname', asc: 'name_asc', desc: 'name_desc' },
  { label: 'Ordnername', asc: 'folder_asc', desc: 'folder_desc' },
  { label: 'Trackname', asc: 'track_title_asc', desc: 'track_title_desc' },
  { label: 'Art', asc: 'extension_asc', desc: 'extension_desc' },
  { label: 'Aufnahmezeit', asc: 'captured_asc', desc: 'captured_desc' },
  { label: 'Änderungszeit', asc: 'modified_asc', desc: 'modified_desc' },
  { label: 'Importzeit', asc: 'imported_asc', desc: 'imported_desc' },
  { label: 'Dateigröße', asc: 'file_size_asc', desc: 'file_size_desc' },
  { label: 'Formatgröße', asc: 'format_size_asc', desc: 'format_size_desc' },
  { label: 'Medienlänge', asc: 'duration_asc', desc: 'duration_desc' },
  { label: 'Bewertung', asc: 'rating_asc', desc: 'rating_desc' },
  { label: 'Eigene Reihenfolge', asc: 'manual', desc: 'manual_desc' },
] as const satisfies readonly { label: string; asc: SortKey; desc: SortKey }[];

export type SortGroup = (typeof sortGroups)[number];

// Keys that belong to no group show under "Ordnername".
export function groupOf(k: SortKey): SortGroup {
  return sortGroups.find((g) => g.asc === k || g.desc === k) ?? sortGroups[2];
}

export const isAscending = (k: SortKey): boolean => groupOf(k).asc === k;

export type ViewMode = 'source' | 'collection';
export type SourceMode = 'folders' | 'time' | 'places' | 'selection' | 'search' | 'iphone';

export function offeredGroups(view: ViewMode, mode: SourceMode): SortGroup[] {
  if (view === 'source' && mode === 'time') return sortGroups.filter((g) => g.label === 'Aufnahmezeit');
  const selection = view === 'source' && mode === 'selection';
  return sortGroups.filter((g) => g.label !== 'Trefferreihenfolge' || selection);
}

// Picking a group keeps the direction of the current order.
export const pickGroup = (group: SortGroup, current: SortKey): SortKey =>
  isAscending(current) ? group.asc : group.desc;

export function forcedSort(k: SortKey, view: ViewMode, mode: SourceMode, similar: boolean): SortKey {
  const selectionMode = view === 'source' && mode === 'selection';
  let key = k;
  if (!selectionMode && (key === 'selection_order' || key === 'selection_order_desc')) key = 'captured_desc';
  if (view === 'source' && mode === 'time' && key !== 'captured_asc' && key !== 'captured_desc')
    key = 'captured_asc';
  if (selectionMode && similar && key !== 'selection_order' && key !== 'selection_order_desc')
    key = 'selection_order';
  return key;
}
