// Files dragged in from the file manager: let go over the grid, they go into the open source folder,
// after the question.
import type { Platform } from '../../platform/platform';
import { trashFolderKey } from '../../model/trees';
import type { SourcePane } from '../browse/sourcePane';
import type { CollectionSide } from '../editing/collectionSide';
import type { Dialogs } from '../window/dialogs';
import type { Overlays } from '../window/overlays';
import type { Catalog } from './catalog';
import { dropQuestion, type FileMoves } from './fileMoves';

export interface FileDropDeps {
  platform: Platform;
  pane: SourcePane;
  side: CollectionSide;
  catalog: Catalog;
  overlays: Overlays;
  dialogs: Dialogs;
  fileMoves: FileMoves;
  showStatus: (text: string, kind?: 'error') => void;
}

export function createFileDrops(d: FileDropDeps) {
  const { pane, side, overlays, showStatus } = d;
  const folders = () => d.catalog.state.get().folders;

  // Files let go over the grid go into the open folder, after the question.
  const dropFiles = async (paths: readonly string[], target: string | null) => {
    if (!target) {
      showStatus('Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.');
      return;
    }
    const unique = [...new Set(paths)];
    if (unique.length === 0) return;
    const name = folders().find((f) => f.path === target)?.name ?? target.split('/').pop() ?? target;
    const answer = await d.dialogs.ask({
      title: 'Dateien in Ordner verschieben',
      message: dropQuestion(unique.length, name),
      confirmLabel: 'Verschieben und importieren',
      danger: true,
    });
    if (answer === 'confirm')
      void d.fileMoves.move(
        unique.map((sourcePath) => ({ sourcePath })),
        target,
      );
  };

  return {
    dropFiles,

    // Files dragged in from the file manager go into the open folder when they are let go over the grid
    // (`overGrid` tells whether a position in device pixels is over it). Answers the function that stops.
    followFileDrags(overGrid: (position: { x: number; y: number } | undefined) => boolean): () => void {
      const dropFolder = () => {
        const { sourceMode, activeFolderPath } = pane.state.get();
        // A collection shown in the grid hides the folder still chosen in the source tree.
        return side.state.get().viewMode === 'source' &&
          sourceMode === 'folders' &&
          activeFolderPath !== null &&
          activeFolderPath !== trashFolderKey
          ? activeFolderPath
          : null;
      };
      const targetAt = (position: { x: number; y: number } | undefined) => {
        const folder = dropFolder();
        return folder && overGrid(position) ? folder : null;
      };
      // The handler goes away only after its promise settles: this one answers nothing after the stop.
      let alive = true;
      const registered = d.platform.onFileDrag((event) => {
        if (!alive) return;
        if (event.type === 'leave') {
          overlays.set.externalDrop(false);
          return;
        }
        const target = targetAt(event.position);
        if (event.type !== 'drop') {
          overlays.set.externalDrop(target !== null);
          return;
        }
        overlays.set.externalDrop(false);
        void dropFiles(event.paths ?? [], target);
      });
      if (!registered) {
        console.warn('Dateimanager-Drop konnte nicht aktiviert werden.');
        return () => undefined;
      }
      return () => {
        alive = false;
        void registered.then(
          (off) => off(),
          () => undefined,
        );
      };
    },
  };
}
