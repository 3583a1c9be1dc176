// What the grid menu of a catalogue asset asks the back end to do. Each entry's notice or error text
// goes to the status line. Sharing by WhatsApp asks first: the asset waiting for that answer is held
// here, since the question outlives the menu that asked it.
import type { AssetRecord } from '../platform/commands';
import type { BackendApi } from '../platform/backendApi';
import { readOpenWithApps, writeOpenWithApps } from '../platform/storage';
import { fileManagerName, revealLabel } from '../platform/texts';
import { errorText } from '../model/errors';
import { appDisplayName, withApp } from '../model/openWith';
import { createStore, type Store } from './store';

export interface AssetMenuActions {
  // The asset whose WhatsApp question is open.
  share: Store<AssetRecord | null>;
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
  const run = (task: Promise<unknown>, notice: string) =>
    task.then(
      () => showStatus(notice),
      (error) => showStatus(errorText(error), 'error'),
    );
  return {
    share,
    openWith: (targets, app, collectionId) =>
      run(api.openAssetsWith(targets, app, collectionId), `Geöffnet mit ${appDisplayName(app)}`),
    chooseApp: (targets, collectionId) =>
      api
        .chooseOpenWithApp()
        .then((chosen) => {
          if (typeof chosen !== 'string' || chosen === '') return;
          writeOpenWithApps(withApp(readOpenWithApps(), chosen));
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
