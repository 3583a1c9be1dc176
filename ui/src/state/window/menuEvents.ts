// The window's answer to every event of the native menu (and the two the menu dispatches on the page
// itself). One row per event; the rows that would ask a question are refused while one is open, since
// the window shows one question at a time and the first would go unanswered.
import { onMenuScript } from '../../platform/page';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import type { MenuEvents } from '../../platform/events';
import { readText, storageKeys, writeText } from '../../platform/storage';
import {
  exportSelectedCollection,
  exportSelectedSlideshow,
  importCollection,
  importSlideshow,
  type CollectionTransferDeps,
} from '../editing/collectionTransfer';
import type { MainWindow } from '../mainWindow';
import { cropRequest } from './windowKeys';
import {
  publishSelectedTrackLoom,
  pullTrackLoom,
  unpairTrackLoom,
  type TrackLoomDeps,
} from '../media/trackloomSync';

export type MenuEventName = keyof MenuEvents;

export const questionOpenText = 'Bitte zuerst die offene Frage beantworten.';

export const externalAnalysisStatus = (r: { imported: number; skipped: number }) =>
  `Externe Audioanalyse importiert: ${formatCount(r.imported)} Treffer` +
  (r.skipped > 0 ? `, ${formatCount(r.skipped)} nicht im Katalog` : '');

interface Reaction {
  // It may ask a question (a confirmation or a prompt).
  asks?: boolean;
  run: () => unknown;
}

function reactions(w: MainWindow): Record<MenuEventName, Reaction> {
  const { status, catalog, catalogActions: c } = w;
  const fail = (error: unknown) => status.show(errorText(error), 'error');
  const transfer: CollectionTransferDeps = {
    api: w.api,
    selectedCollectionId: () => w.side.state.get().activeCollectionId,
    collections: () => w.side.state.get().nodes,
    askText: w.dialogs.askText,
    showStatus: status.show,
    // Pulled playlists and imported collections bring assets too: the whole catalogue is read again.
    reloadCollections: async () => {
      await catalog.load();
      await w.side.refreshIfStale();
    },
  };
  const trackLoom: TrackLoomDeps = { ...transfer, ask: w.dialogs.ask };
  const device = (action: 'download' | 'remove') => () => {
    if (w.pane.state.get().sourceMode === 'iphone') return w.iphone[action](w.device().selected);
  };
  return {
    'open-preferences': { run: () => w.overlays.set.preferencesOpen(true) },
    'new-catalog': { asks: true, run: c.newCatalog },
    'add-catalog': { asks: true, run: c.addCatalog },
    'replace-catalog': { asks: true, run: c.replaceCatalog },
    'save-catalog': { asks: true, run: c.save },
    'save-catalog-as': { asks: true, run: c.saveAs },
    'reveal-catalog': { run: c.reveal },
    'open-catalog-backup': { asks: true, run: c.openBackup },
    'compare-catalog-backup': { run: c.compareBackup },
    'iphone-download-selection': { run: device('download') },
    'iphone-delete-selection': { asks: true, run: device('remove') },
    'export-collection': { asks: true, run: () => exportSelectedCollection(transfer) },
    'import-collection': { run: () => importCollection(transfer) },
    'export-collection-slideshow': { run: () => exportSelectedSlideshow(transfer) },
    'import-slideshow': { run: () => importSlideshow(transfer) },
    'import-external-audio-analysis': {
      async run() {
        try {
          const result = await w.api.importExternalAudioAnalysis();
          if (!result) return;
          await catalog.load();
          status.show(externalAnalysisStatus(result));
        } catch (error) {
          fail(error);
        }
      },
    },
    'select-crop': { run: cropRequest(w) },
    'toggle-server-analyses': {
      async run() {
        const visible = readText(storageKeys.serverAnalysesVisible) === 'false';
        writeText(storageKeys.serverAnalysesVisible, String(visible));
        await w.api.setServerAnalysesVisible(visible).catch(fail);
      },
    },
    'trackloom-pull': { run: () => pullTrackLoom(trackLoom) },
    'trackloom-publish': { run: () => publishSelectedTrackLoom(trackLoom) },
    'trackloom-pair': { run: () => w.overlays.set.trackLoomPairOpen(true) },
    'trackloom-unpair': { asks: true, run: () => unpairTrackLoom(trackLoom) },
    'select-ffmpeg-folder': { run: () => w.startup.chooseMediaToolFolder().catch(fail) },
    uninstall: {
      run() {
        if (w.busy())
          status.show(
            'Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
          );
        else w.overlays.set.uninstallOpen(true);
      },
    },
    'open-import-folder': { run: w.addFolder },
    'refresh-active-folder': { run: w.refreshActiveFolder },
    'remove-active-folder': { asks: true, run: w.removeActiveFolder },
  };
}

// Answers the function that stops listening.
export function listenMenuEvents(w: MainWindow, names: readonly MenuEventName[]): () => void {
  const table = reactions(w);
  const answer = (name: MenuEventName) => {
    const r = table[name];
    const d = w.dialogs.state.get();
    if (r.asks && (d.confirm || d.prompt)) {
      w.status.show(questionOpenText);
      return;
    }
    void r.run();
  };
  const offs = names.map((name) => w.platform.listen(name, () => answer(name)));
  // The menu runs these two as a script on the page itself.
  const scripts = (['add-catalog', 'replace-catalog'] as const).map((name) =>
    onMenuScript(name, () => answer(name)),
  );
  return () => {
    offs.forEach((off) => void off.then((f) => f()));
    scripts.forEach((off) => off());
  };
}
