// The window's work on source folders from the menu and the folder tree: adding one (an import),
// reading one again, removing the active one; none of them while an import runs.
import type { BackendApi } from '../../platform/backendApi';
import type { FolderEntry } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { trashFolderKey } from '../../model/trees';
import type { SourcePane } from '../browse/sourcePane';
import type { Jobs } from '../jobs/jobs';
import type { Catalog } from './catalog';

export interface FolderWorkDeps {
  api: BackendApi;
  jobs: Jobs;
  catalog: Catalog;
  pane: SourcePane;
  showStatus: (text: string, kind?: 'error') => void;
  // Asks about removing the folder's own entry.
  removeFolder: (entry: FolderEntry) => void;
}

export function createFolderWork(d: FolderWorkDeps) {
  const { api, jobs, catalog, pane, showStatus } = d;
  const folders = () => catalog.state.get().folders;
  const importRunning = () => !!jobs.records.get().import?.running;
  const refreshFolder = async (folder: FolderEntry) => {
    if (importRunning()) {
      showStatus('Aktualisieren ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.');
      return;
    }
    try {
      await catalog.load();
      if (folder.path === trashFolderKey) {
        showStatus('Papierkorb aktualisiert');
        return;
      }
      await api.refreshFolder(folder.path);
      jobs.apply('import', await api.importProgress());
    } catch (error) {
      showStatus(errorText(error), 'error');
    }
  };

  return {
    importRunning,
    refreshFolder,

    async addFolder() {
      if (importRunning()) {
        showStatus(
          'Ordner hinzufügen ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.',
        );
        return;
      }
      try {
        const path = await api.chooseFolder(null);
        if (!path) return;
        await api.startImport(path);
        jobs.apply('import', await api.importProgress());
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },

    // The menu's refresh: only a folder chosen in the folder view.
    refreshActiveFolder() {
      const { sourceMode, activeFolderPath } = pane.state.get();
      if (sourceMode !== 'folders' || activeFolderPath === null) {
        showStatus('Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.');
        return Promise.resolve();
      }
      const entry = folders().find((f) => f.path === activeFolderPath);
      return refreshFolder(entry ?? ({ path: activeFolderPath } as FolderEntry));
    },

    // The menu's removal asks about the active folder's own entry.
    removeActiveFolder() {
      const path = pane.state.get().activeFolderPath;
      const entry = path === null ? undefined : folders().find((f) => f.path === path);
      if (!entry) showStatus('Bitte zuerst einen Ordner im Source-Baum auswählen');
      else d.removeFolder(entry);
    },
  };
}
