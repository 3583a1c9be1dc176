// What the grid menu of a catalogue asset asks the back end to do. Each entry's notice or error text
// goes to the status line. Sharing by WhatsApp asks first: the asset waiting for that answer is held
// here, since the question outlives the menu that asked it. The "Öffnen mit" entries are those of the
// stored list that are installed here; the last answer is kept, so a menu shows them at once.
import type { AssetRecord } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { readOpenWithApps, writeOpenWithApps } from '../../platform/storage';
import { fileManagerName, revealLabel } from '../../platform/texts';
import { errorText, isCommandNotFound } from '../../model/errors';
import { appDisplayName, withApp } from '../../model/openWith';
import { createStore, type Store } from '../store';

export interface AssetMenuActions {
  // The asset whose WhatsApp question is open.
  share: Store<AssetRecord | null>;
  // The applications of the stored list that are installed here, in its order.
  installedApps: Store<string[]>;
  // Asks the back end again which of the stored list are installed.
  readInstalledApps(): Promise<void>;
  openWith(targets: number[], app: string, collectionId: number | null): Promise<void>;
  // Asks for another application; a chosen one joins the stored list and opens the targets.
  chooseApp(targets: number[], collectionId: number | null): Promise<void>;
  shareByEmail(id: number): Promise<void>;
  copyFile(id: number): Promise<void>;
  reveal(id: number): Promise<void>;
  // A file in the Trash is only shown in the file manager.
  revealTrashed(id: number): Promise<void>;
  askShare(asset: AssetRecord): void;
  cancelShare(): void;
  confirmShare(): Promise<void>;
}

export function createAssetMenuActions(
  api: BackendApi,
  showStatus: (text: string, kind?: 'error') => void,
): AssetMenuActions {
  const share = createStore<AssetRecord | null>(null);
  const installedApps = createStore<string[]>([]);
  const readInstalledApps = () => {
    const apps = readOpenWithApps();
    return api.installedOpenWithApps(apps).then(
      (installed) => installedApps.update(() => installed),
      // A back end that cannot tell shows the list as stored.
      (error) => {
        if (isCommandNotFound(error, 'installed_open_with_apps')) installedApps.update(() => apps);
      },
    );
  };
  const run = (task: Promise<unknown>, notice: string) =>
    task.then(
      () => showStatus(notice),
      (error) => showStatus(errorText(error), 'error'),
    );
  return {
    share,
    installedApps,
    readInstalledApps,
    openWith: (targets, app, collectionId) =>
      run(api.openAssetsWith(targets, app, collectionId), `Geöffnet mit ${appDisplayName(app)}`),
    chooseApp: (targets, collectionId) =>
      api
        .chooseOpenWithApp()
        .then((chosen) => {
          if (typeof chosen !== 'string' || chosen === '') return;
          writeOpenWithApps(withApp(readOpenWithApps(), chosen));
          void readInstalledApps();
          return api
            .openAssetsWith(targets, chosen, collectionId)
            .then(() => showStatus(`Geöffnet mit ${appDisplayName(chosen)}`));
        })
        .catch((error) => showStatus(errorText(error), 'error')),
    shareByEmail: (id) => run(api.shareAssetWith(id, 'email'), 'E-Mail geöffnet'),
    copyFile: (id) => run(api.copyAssetFile(id), 'Kopiert'),
    reveal: (id) => run(api.revealAssetInFinder(id), `${revealLabel()} geöffnet`),
    revealTrashed: (id) => run(api.revealAssetInFinder(id), `Im ${fileManagerName()} gezeigt`),
    askShare: (asset) => share.update(() => asset),
    cancelShare: () => share.update(() => null),
    confirmShare() {
      const asset = share.get();
      if (!asset) return Promise.resolve();
      share.update(() => null);
      return run(api.shareAssetWith(asset.id, 'whatsapp'), 'WhatsApp geöffnet');
    },
  };
}
