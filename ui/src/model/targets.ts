// Which assets an action applies to. A list target (remove, trash, rotate, remove from a collection)
// follows the selection only where the shown list holds one of its own; an edit target (keywords,
// dates, places, audio tags) always prefers the selection.
import { formatCount } from './format';

export type ListTarget =
  | { kind: 'ids'; ids: number[] }
  // The item at the focused index, still to be read from the shown list.
  | { kind: 'focused'; index: number }
  | { kind: 'none' };

export interface ListTargetInput {
  // Whether the shown list keeps a selection (isSelectable of its browsing state).
  selectable: boolean;
  selection: ReadonlySet<number>;
  // The asset a menu or viewer names; null for the keys and the application menu.
  assetId: number | null;
  focusedIndex: number | null;
  // Items in the shown list.
  total: number;
}

export function listTarget(t: ListTargetInput): ListTarget {
  if (t.assetId !== null)
    return {
      kind: 'ids',
      ids: t.selectable && t.selection.has(t.assetId) ? [...t.selection] : [t.assetId],
    };
  if (t.selectable && t.selection.size > 0) return { kind: 'ids', ids: [...t.selection] };
  if (t.focusedIndex !== null && t.focusedIndex >= 0 && t.focusedIndex < t.total)
    return { kind: 'focused', index: t.focusedIndex };
  return { kind: 'none' };
}

export function editTarget(selection: ReadonlySet<number>, assetId: number | null): number[] {
  if (selection.size > 0) return [...selection];
  return assetId === null ? [] : [assetId];
}

// "n Datei" / "n Dateien" as the removal and trash texts count.
const files = (n: number, one: string, many: string) => (n === 1 ? one : many);

// The tail of a removal's status for ids that had already left the catalogue.
export function goneSuffix(gone: number): string {
  if (gone <= 0) return '';
  return ` · ${formatCount(gone)} ${files(gone, 'Eintrag war', 'Einträge waren')} bereits nicht mehr im Katalog`;
}

export const removingText = (n: number) =>
  `${formatCount(n)} ${files(n, 'Datei wird', 'Dateien werden')} aus dem Katalog entfernt …`;

export const removedLabel = (n: number, gone: number) =>
  `${formatCount(n)}${files(n, ' Datei aus Katalog entfernt', ' Dateien aus Katalog entfernt')}${goneSuffix(gone)}`;

export const trashedText = (n: number) =>
  `${formatCount(n)}${files(n, ' Datei entfernt', ' Dateien entfernt')}`;

export const rotatingText = (n: number) =>
  n === 1 ? 'Bild wird gedreht' : `${formatCount(n)} Bilder werden gedreht`;

export const rotatedText = (n: number) => `${formatCount(n)}${files(n, ' Bild gedreht', ' Bilder gedreht')}`;

// The question before files go to the desktop's Trash.
export function trashQuestion(n: number, fileManager: string) {
  return {
    title: `${formatCount(n)} ${files(n, 'Datei', 'Dateien')} in Papierkorb legen?`,
    message:
      `Die ausgewählte${n === 1 ? '' : 'n'} ${files(n, 'Datei wird', 'Dateien werden')} von der Platte entfernt. ` +
      `Lokal bleiben sie mit ihren Katalogdaten unter „Papierkorb“ sichtbar und können im ${fileManager}-Papierkorb ` +
      'wiederhergestellt werden; auf Netzwerkvolumes ist das Löschen endgültig. ' +
      'Nicht mehr vorhandene Dateien werden nur aus dem Katalog entfernt.',
    confirmLabel: files(n, 'Datei entfernen', 'Dateien entfernen'),
  };
}

// Above this many items a plain removal asks first: after select-all it would otherwise drop a whole
// scope on one key press, and its undo does not survive a reload of the page.
export const removalQuestionAbove = 50;

export const ratingLabel = (changes: readonly { old: number }[], value: number) =>
  changes.length === 1
    ? `Bewertung geändert: ${changes[0].old} → ${value}`
    : `Bewertung für ${formatCount(changes.length)} Dateien geändert`;

// The new file name of a rename: the input plus the old extension. A name whose only dot is its
// first character has no extension.
export function renamedFileName(oldName: string, input: string): string | null {
  const stem = input.trim();
  if (stem === '') return null;
  const dot = oldName.lastIndexOf('.');
  return dot > 0 ? `${stem}${oldName.slice(dot)}` : stem;
}

// The address of the info panel: given ids as they are; an asset that is not part of the selection
// alone, whatever is selected; else the edit target.
export function addressTarget(
  explicit: readonly number[] | null,
  selection: ReadonlySet<number>,
  assetId: number | null,
): number[] {
  if (explicit) return [...new Set(explicit)];
  if (assetId !== null && !selection.has(assetId)) return [assetId];
  return editTarget(selection, assetId);
}
