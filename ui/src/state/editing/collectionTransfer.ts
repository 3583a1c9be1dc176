// The collection and slideshow exports and imports the menu starts: the export asks for the folder's name, the back
// end for the folder; the import asks the back end for the manifest file. Both report in the status
// line.
import type { BackendApi } from '../../platform/backendApi';
import type { CollectionEntry, CollectionTransferResult } from '../../platform/commands';
import { errorText } from '../../model/errors';
import type { Dialogs } from '../window/dialogs';
import { filesCount, formatCount } from '../../model/format';

export interface CollectionTransferDeps {
  api: BackendApi;
  // The collection selected in the window, or null.
  selectedCollectionId: () => number | null;
  collections: () => CollectionEntry[];
  askText: Dialogs['askText'];
  showStatus: (text: string, kind?: 'error') => void;
  reloadCollections: () => Promise<void>;
}

export const exportedStatus = (r: CollectionTransferResult) =>
  `Sammlung exportiert: ${formatCount(r.collections)} Sammlungen, ${filesCount(r.assets)}`;

export const importedStatus = (r: CollectionTransferResult) =>
  `Sammlung importiert: ${formatCount(r.collections)} Sammlungen, ${formatCount(r.assets)} Medien` +
  (r.missing_assets ? `, ${formatCount(r.missing_assets)} fehlen im Katalog` : '');

export async function exportCollection(d: CollectionTransferDeps, nodeId: number): Promise<void> {
  const entry = d.collections().find((c) => c.id === nodeId);
  const name = await d.askText({
    title: 'Sammlung exportieren',
    message: 'Name des Exportordners und der Playlist:',
    confirmLabel: 'Exportieren',
    value: entry?.name ?? 'Sammlung',
  });
  if (name === null) return;
  const trimmed = name.trim();
  if (!trimmed) {
    d.showStatus('Der Exportname darf nicht leer sein');
    return;
  }
  try {
    d.showStatus(exportedStatus(await d.api.exportCollection(nodeId, trimmed)));
  } catch (error) {
    d.showStatus(errorText(error), 'error');
  }
}

// The menu's export: the selected collection, or the request to select one.
export function exportSelectedCollection(d: CollectionTransferDeps): Promise<void> {
  const id = d.selectedCollectionId();
  if (id === null) {
    d.showStatus('Bitte zuerst eine Sammlung auswählen');
    return Promise.resolve();
  }
  return exportCollection(d, id);
}

export const slideshowExportedStatus = (r: CollectionTransferResult) =>
  `Diaschau exportiert: ${formatCount(r.collections)} Sammlungen, ${filesCount(r.assets)}` +
  (r.missing_assets ? `, ${formatCount(r.missing_assets)} fehlen` : '');

export const slideshowImportedStatus = (r: CollectionTransferResult) =>
  `Diaschau importiert: ${filesCount(r.assets)}` +
  (r.missing_assets ? `, ${formatCount(r.missing_assets)} bitte händisch zuordnen` : '');

// The menu's slideshow export: the selected collection into a folder the back end asks for.
export async function exportSelectedSlideshow(d: CollectionTransferDeps): Promise<void> {
  const id = d.selectedCollectionId();
  if (id === null) {
    d.showStatus('Bitte zuerst eine Sammlung auswählen');
    return;
  }
  try {
    d.showStatus(slideshowExportedStatus(await d.api.exportCollectionSlideshow(id, false)));
  } catch (error) {
    d.showStatus(errorText(error), 'error');
  }
}

export async function importSlideshow(d: CollectionTransferDeps): Promise<void> {
  try {
    const result = await d.api.importSlideshow();
    await d.reloadCollections();
    d.showStatus(slideshowImportedStatus(result));
  } catch (error) {
    d.showStatus(errorText(error), 'error');
  }
}

export async function importCollection(d: CollectionTransferDeps): Promise<void> {
  try {
    const result = await d.api.importCollection();
    await d.reloadCollections();
    d.showStatus(importedStatus(result));
  } catch (error) {
    d.showStatus(errorText(error), 'error');
  }
}
