// Moving files into a source folder one at a time, asking what to do when the folder already holds a
// file of the same name; and the question before files dropped from the file manager are moved.
import type { AssetFileMove, Json } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import type { Answer, AskBase } from '../window/dialogs';
import { createStore, type Store } from '../store';

export type MoveItem = { assetId: number } | { sourcePath: string };
export type ConflictAction = 'skip' | 'replace' | 'keep_both';

export type FileMoveRecord = AssetFileMove;

interface FolderMoveResult {
  conflict: boolean;
  source: string;
  destination: string;
  moved: FileMoveRecord | null;
  replaced: boolean;
}

export const moveOverlayDelayMs = 500;

export function dropQuestion(count: number, folderName: string): string {
  const files = count === 1 ? `${count} Datei` : `${count} Dateien`;
  return `${files} werden im Dateimanager nach „${folderName}“ verschoben und anschließend in den Katalog aufgenommen. Bei gleichnamigen Zieldateien wählen Sie Überspringen, Ersetzen oder Beide behalten.`;
}

export function conflictQuestion(index: number, total: number, source: string, destination: string): string {
  return [
    `Datei ${index} von ${total}`,
    `Quelle: ${source}`,
    `Ziel: ${destination}`,
    'Überspringen lässt die Quelle liegen. Beide behalten ergänzt eine freie Nummer am Dateinamen. Ersetzen überschreibt die bisherige Zieldatei endgültig und kann nicht rückgängig gemacht werden. Abbrechen beendet den restlichen Vorgang; bereits verschobene Dateien bleiben am Ziel.',
  ].join('\n\n');
}

export function moveSummary(r: {
  moved: number;
  skipped: number;
  cancelled: boolean;
  failed: boolean;
  replaced: boolean;
}): string {
  return `${r.moved} verschoben · ${r.skipped} übersprungen${r.cancelled ? ' · abgebrochen' : ''}${r.failed ? ' · mit Fehler beendet' : ''}${r.replaced ? ' · Ersetzen nicht rückgängig möglich' : ''}`;
}

// Items in their order, each once.
export function uniqueItems(items: readonly MoveItem[]): MoveItem[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const key = 'assetId' in item ? `a${item.assetId}` : `p${item.sourcePath}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function readResult(value: Json): FolderMoveResult {
  const o = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  const moved =
    o.moved && typeof o.moved === 'object' && !Array.isArray(o.moved)
      ? (o.moved as unknown as FileMoveRecord)
      : null;
  return {
    conflict: o.conflict === true,
    source: typeof o.source === 'string' ? o.source : '',
    destination: typeof o.destination === 'string' ? o.destination : '',
    moved,
    replaced: o.replaced === true,
  };
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export interface FileMoveOptions {
  api: BackendApi;
  ask: (request: AskBase & { onApplyToAll?: (checked: boolean) => void }) => Promise<Answer>;
  showStatus: (text: string, kind?: 'error') => void;
  showMessage: (text: string) => void;
  // Refused while a catalogue switch runs.
  switching: () => boolean;
  reload: () => Promise<void>;
  deselect: (id: number) => void;
  // The moved files become the selection and the target folder is shown.
  showMoved: (ids: number[], targetFolder: string) => void;
  clearUndo: () => void;
  recordUndo?: (label: string, moves: FileMoveRecord[]) => void;
}

export interface MoveProgress {
  index: number;
  total: number;
}

export interface FileMoves {
  progress: Store<MoveProgress | null>;
  // One run at a time; refused while a catalogue switch runs.
  move(input: readonly MoveItem[], targetFolder: string): Promise<void>;
  isRunning(): boolean;
}

// `options` is read when a run starts, so the window's latest callbacks serve it.
export function createFileMoves(options: () => FileMoveOptions): FileMoves {
  const progress = createStore<MoveProgress | null>(null);
  let running = false;
  const move = async (input: readonly MoveItem[], targetFolder: string) => {
    const o = options();
    if (running || o.switching()) return;
    const items = uniqueItems(input);
    if (items.length === 0) return;
    running = true;
    const moves: FileMoveRecord[] = [];
    let skipped = 0;
    let replaced = false;
    let cancelled = false;
    let failure: string | null = null;
    let forAll: ConflictAction | null = null;
    const outside = items.some((item) => 'sourcePath' in item);
    try {
      for (const [i, item] of items.entries()) {
        const n = i + 1;
        o.showStatus(`Verschieben: ${n} von ${items.length}`);
        progress.update(() => ({ index: n, total: items.length }));
        const assetId = 'assetId' in item ? item.assetId : null;
        const sourcePath = 'sourcePath' in item ? item.sourcePath : null;
        let result = readResult(
          await o.api.moveFileToFolderResolved(assetId, sourcePath, targetFolder, 'ask'),
        );
        if (result.conflict) {
          let action: ConflictAction | null = forAll;
          if (!action) {
            let applyToAll = false;
            const answer = await o.ask({
              title: 'Datei im Ziel bereits vorhanden',
              message: conflictQuestion(n, items.length, result.source, result.destination),
              cancelLabel: 'Vorgang abbrechen',
              alternateLabel: 'Überspringen',
              extraLabel: 'Ersetzen',
              confirmLabel: 'Beide behalten',
              onApplyToAll: (checked) => (applyToAll = checked),
            });
            if (answer === 'cancel') {
              cancelled = true;
              break;
            }
            action = answer === 'alternate' ? 'skip' : answer === 'extra' ? 'replace' : 'keep_both';
            if (applyToAll) forAll = action;
          }
          result = readResult(
            await o.api.moveFileToFolderResolved(assetId, sourcePath, targetFolder, action),
          );
        }
        if (result.moved) {
          moves.push(result.moved);
          if (result.replaced) replaced = true;
          if (assetId !== null) o.deselect(assetId);
          await o.reload();
          await nextFrame();
        } else {
          skipped++;
        }
      }
    } catch (error) {
      failure = errorText(error);
    } finally {
      running = false;
      progress.update(() => null);
    }
    if (replaced) o.clearUndo();
    else if (!outside && moves.length > 0) o.recordUndo?.(`${moves.length} Dateien verschoben`, moves);
    if (moves.length > 0) {
      o.showMoved(
        moves.map((m) => m.asset_id),
        targetFolder,
      );
      try {
        await o.reload();
        if (outside) await o.api.startThumbnailBackfill();
      } catch (error) {
        failure ??= errorText(error);
      }
    }
    const summary = moveSummary({
      moved: moves.length,
      skipped,
      cancelled,
      failed: failure !== null,
      replaced,
    });
    o.showStatus(summary);
    if (failure !== null)
      o.showMessage(`${failure}\n\n${summary}\n\nBereits verschobene Dateien bleiben am Ziel.`);
  };

  return { progress, move, isRunning: () => running };
}
