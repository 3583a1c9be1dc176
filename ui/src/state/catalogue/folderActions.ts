// The folder operations of the source pane's menu, its inline rename and its folder drag: each calls
// its command, keeps the remembered paths in step with the disk, and reports in the status line or the
// message dialog. Also the two searches started from a folder: moved files and missing files.
import type { BackendApi } from '../../platform/backendApi';
import type { FolderEntry, ImportProgress } from '../../platform/commands';
import type { Platform } from '../../platform/platform';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import {
  folderName,
  parentFolder,
  rebasePath,
  rebaseSet,
  watchMark,
  type FolderWatch,
  type MissingSearchProgress,
  type RelinkPlan,
  type ExcludedFolderEntry,
} from '../../model/folderOps';
import { allScope } from '../../model/scope';
import { isWithinFolder } from '../../model/trees';
import type { Dialogs } from '../window/dialogs';
import { createStore, type Store } from '../store';
import { folderMoveEntry, folderRenameEntry, type FolderStepDeps, type UndoHistory } from '../window/undo';

export interface FolderActionDeps {
  api: BackendApi;
  platform: Platform;
  folders: readonly FolderEntry[];
  activeFolderPath: string | null;
  includeSubfolders: boolean;
  watches: readonly FolderWatch[];
  setWatches: (list: FolderWatch[]) => void;
  setActiveFolderPath: (path: string | null) => void;
  setCollapsedFolders: (update: (c: ReadonlySet<string>) => ReadonlySet<string>) => void;
  setHiddenFolders: (update: (c: ReadonlySet<string>) => ReadonlySet<string>) => void;
  activateFolder: (path: string | null) => void;
  refreshFolder: (folder: FolderEntry) => Promise<void>;
  loadCatalog: () => Promise<void>;
  ask: Dialogs['ask'];
  askText: Dialogs['askText'];
  showStatus: (text: string, kind?: 'error') => void;
  showMessage: (text: string) => void;
  isSwitching: () => boolean;
  history: UndoHistory;
  // The ids of the list the grid shows now.
  visibleIds: () => Promise<number[]>;
  // Found missing files become the window's search result (`whole`: found over the whole catalogue).
  showMissing: (ids: number[], whole: boolean) => void;
  // Files joined again are no longer missing.
  forgetMissing: (ids: number[]) => void;
  // Starts the editor-data preparation of these assets; its answer feeds the preparation panel.
  prepareEditorData: (ids: readonly number[]) => Promise<unknown>;
  // The loudness job's record, read once after its start, goes to its progress panel.
  applyLoudness: (record: ImportProgress) => void;
}

const entryOf = (folders: readonly FolderEntry[], path: string): FolderEntry =>
  folders.find((f) => f.path === path) ?? {
    path,
    parent_path: parentFolder(path),
    name: folderName(path),
    depth: 0,
    asset_count: 0,
    is_missing: false,
    is_trash: false,
  };

export interface FolderActionState {
  // The excluded subfolders of a folder while their dialog is open.
  excluded: { folder: FolderEntry; entries: ExcludedFolderEntry[] } | null;
  // The relocated-files plan while its dialog is open, and whether it is being applied.
  plan: RelinkPlan | null;
  applying: boolean;
  relinkText: string | null;
  missingSearch: MissingSearchProgress | null;
}

export interface FolderActions {
  state: Store<FolderActionState>;
  rename(folder: FolderEntry, name: string): Promise<void>;
  move(folder: FolderEntry, target: FolderEntry): Promise<void>;
  createSubfolder(folder: FolderEntry): Promise<void>;
  remove(folder: FolderEntry): Promise<void>;
  toggleWatch(folder: FolderEntry): Promise<void>;
  showExcluded(folder: FolderEntry): Promise<void>;
  restoreExcluded(parent: FolderEntry, paths: string[]): Promise<void>;
  closeExcluded(): void;
  reassign(folder: FolderEntry): Promise<void>;
  searchRelocated(folder: FolderEntry): Promise<void>;
  applyPlan(): Promise<void>;
  closePlan(): void;
  cancelRelink(): Promise<unknown>;
  // The missing-file search over the list the grid shows, or over the whole catalogue.
  searchMissing(whole?: boolean): Promise<void>;
  cancelMissing(): void;
  reveal(folder: FolderEntry): Promise<unknown>;
  // Prepares the editor data of every catalogued video in the folder and its subfolders.
  analyseVideos(folder: FolderEntry): Promise<void>;
  // The party-silence or loudness analysis of the folder and its subfolders.
  analyseAudio(folder: FolderEntry, kind: 'silence' | 'loudness'): Promise<void>;
}

// `deps` is read at each use, so the window's latest folders and callbacks serve every action.
export function createFolderActions(deps: () => FolderActionDeps): FolderActions {
  const busy = { watch: false, relink: false, missing: false, missingCancelled: false };
  const state = createStore<FolderActionState>({
    excluded: null,
    plan: null,
    applying: false,
    relinkText: null,
    missingSearch: null,
  });
  const set = (change: Partial<FolderActionState>) => state.update((s) => ({ ...s, ...change }));
  const setExcluded = (excluded: FolderActionState['excluded']) => set({ excluded });
  const setPlan = (plan: RelinkPlan | null) => set({ plan });
  const setApplying = (applying: boolean) => set({ applying });
  const setRelinkText = (relinkText: string | null) => set({ relinkText });
  const setMissingSearch = (missingSearch: MissingSearchProgress | null) => set({ missingSearch });
  const reload = () =>
    deps()
      .loadCatalog()
      .catch((error) => deps().showStatus(errorText(error), 'error'));

  // Remembered paths follow a folder that changed its path, those of the undo history too.
  const rebase = (from: string, to: string) => {
    const { activeFolderPath } = deps();
    deps().setCollapsedFolders((c) => rebaseSet(c, from, to));
    deps().setHiddenFolders((c) => rebaseSet(c, from, to));
    if (activeFolderPath !== null) deps().setActiveFolderPath(rebasePath(activeFolderPath, from, to));
    deps().history.rebaseFolder(from, to);
  };
  const expand = (path: string) =>
    deps().setCollapsedFolders((c) => {
      if (!c.has(path)) return c;
      const next = new Set(c);
      next.delete(path);
      return next;
    });

  // What the undo entries of renames and moves do with the folder again.
  const steps: FolderStepDeps = {
    rename: async (path, name) => String(await deps().api.renameSourceFolder(path, name)),
    move: async (path, parent) => String(await deps().api.moveSourceFolder(path, parent)),
    rebase,
    expand: (path) => expand(path),
    reload,
  };

  const rename = async (folder: FolderEntry, name: string) => {
    try {
      const next = String(await deps().api.renameSourceFolder(folder.path, name));
      rebase(folder.path, next);
      deps().history.record(folderRenameEntry(next, folder.name, name, steps));
      deps().showStatus(`Ordner umbenannt: ${name}`);
      await reload();
    } catch (error) {
      deps().showMessage(errorText(error));
    }
  };

  const move = async (folder: FolderEntry, target: FolderEntry) => {
    if (isWithinFolder(target.path, folder.path)) return;
    try {
      const next = String(await deps().api.moveSourceFolder(folder.path, target.path));
      rebase(folder.path, next);
      expand(target.path);
      deps().history.record(
        folderMoveEntry(next, parentFolder(folder.path), target.path, target.name, steps),
      );
      deps().showStatus(`Ordner verschoben: ${folder.name} → ${target.name}`);
      await reload();
    } catch (error) {
      deps().showMessage(errorText(error));
    }
  };

  const createSubfolder = async (folder: FolderEntry) => {
    const name = await deps().askText({
      title: 'Neuer Unterordner',
      message: `Neuen Unterordner in „${folder.name}“ anlegen:`,
      confirmLabel: 'Anlegen',
      value: 'Neuer Ordner',
    });
    if (name === null) return;
    try {
      const path = String(await deps().api.createSourceSubfolder(folder.path, name));
      expand(folder.path);
      deps().setHiddenFolders((h) => {
        if (!h.has(path)) return h;
        const next = new Set(h);
        next.delete(path);
        return next;
      });
      deps().activateFolder(path);
      deps().showStatus(`Unterordner angelegt: ${path}`);
      await reload();
    } catch (error) {
      deps().showMessage(errorText(error));
    }
  };

  const remove = async (folder: FolderEntry) => {
    const answer = await deps().ask({
      title: 'Ordner aus Katalog entfernen',
      message: `„${folder.name}“ mit ${formatCount(folder.asset_count)} Dateien wird nur aus der Lumora entfernt. Originaldateien auf der Platte bleiben unverändert.`,
      confirmLabel: 'Aus Katalog entfernen',
      danger: true,
    });
    if (answer !== 'confirm') return;
    try {
      const n = Number(await deps().api.removeRootFolder(folder.path));
      deps().showStatus(`${formatCount(n)} Medien aus Katalog entfernt`);
      const active = deps().activeFolderPath;
      if (active !== null && isWithinFolder(active, folder.path)) deps().activateFolder(null);
      await reload();
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    }
  };

  const toggleWatch = async (folder: FolderEntry) => {
    if (busy.watch || deps().isSwitching()) return;
    busy.watch = true;
    const enabled = watchMark(folder.path, deps().watches) !== 'own';
    const recursive = deps().includeSubfolders;
    deps().showStatus(
      enabled ? 'Ordnerüberwachung wird eingeschaltet …' : 'Ordnerüberwachung wird ausgeschaltet …',
    );
    try {
      const list = await deps().api.setManualFolderWatch(folder.path, enabled, recursive);
      deps().setWatches(Array.isArray(list) ? (list as unknown as FolderWatch[]) : []);
      deps().showStatus(
        enabled
          ? `Ordnerüberwachung eingeschaltet${recursive ? ' – mit Unterordnern' : ' – ohne Unterordner'}`
          : 'Ordnerüberwachung ausgeschaltet',
      );
    } catch (error) {
      deps().showMessage(errorText(error));
    } finally {
      busy.watch = false;
    }
  };

  const showExcluded = async (folder: FolderEntry) => {
    try {
      const entries = await deps().api.listExcludedFolders(folder.path);
      setExcluded({
        folder,
        entries: Array.isArray(entries) ? (entries as unknown as ExcludedFolderEntry[]) : [],
      });
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    }
  };

  const restoreExcluded = async (parent: FolderEntry, paths: string[]) => {
    setExcluded(null);
    try {
      const n = Number(await deps().api.restoreExcludedFolders(paths));
      await deps().refreshFolder(paths.length === 1 ? entryOf(deps().folders, paths[0]) : parent);
      deps().showStatus(`${formatCount(n)} Ordner wieder aufgenommen; vollständige Aktualisierung läuft`);
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    }
  };

  const reassign = async (folder: FolderEntry) => {
    try {
      const destination = await deps().api.chooseFolder(null);
      if (!destination || destination === folder.path) return;
      const answer = await deps().ask({
        title: 'Ordner neu zuweisen',
        message: `Bisheriger Ordner: ${folder.path}\nNeuer Speicherort: ${destination}\n\nBitte den verschobenen Ordner selbst auswählen, nicht seinen übergeordneten Ordner. Die innere Ordnerstruktur muss unverändert sein. Katalogpfade und passende lokale Analysezuordnungen werden einschließlich Unterordnern angepasst. Bei eingerichtetem Analyseserver werden vollständige Analysen anschließend automatisch synchronisiert. Dateien werden nicht verschoben. Nicht am neuen Ort vorhandene Dateien bleiben als fehlend im Katalog.`,
        confirmLabel: 'Neu zuweisen',
      });
      if (answer !== 'confirm') return;
      const next = String(await deps().api.reassignSourceFolder(folder.path, destination));
      rebase(folder.path, next);
      deps().history.clear();
      await reload();
      deps().showStatus(`Ordner neu zugewiesen: ${next}`);
    } catch (error) {
      deps().showMessage(errorText(error));
    }
  };

  const searchRelocated = async (folder: FolderEntry) => {
    if (busy.relink || state.get().plan || deps().isSwitching()) return;
    busy.relink = true;
    try {
      const searchFolder = await deps().api.chooseFolder(null);
      if (!searchFolder) return;
      setRelinkText('Suche verschobene Dateien einschließlich Unterordnern …');
      const found = await deps().api.searchRelocatedFiles(folder.path, searchFolder);
      setPlan(found as unknown as RelinkPlan);
    } catch (error) {
      deps().showMessage(errorText(error));
    } finally {
      setRelinkText(null);
      busy.relink = false;
    }
  };

  const applyPlan = async () => {
    const plan = state.get().plan;
    if (!plan || busy.relink) return;
    busy.relink = true;
    setApplying(true);
    setRelinkText('Prüfe Treffer erneut und verbinde Dateien …');
    try {
      const n = Number(await deps().api.applyRelocatedFiles(plan as never));
      deps().history.clear();
      deps().forgetMissing(plan.matches.map((m) => m.asset_id));
      setPlan(null);
      await reload();
      deps().activateFolder(plan.search_folder);
      deps().showStatus(`${formatCount(n)} verschobene Dateien wieder verbunden`);
    } catch (error) {
      setPlan(null);
      deps().showMessage(errorText(error));
    } finally {
      setApplying(false);
      setRelinkText(null);
      busy.relink = false;
    }
  };

  const cancelRelink = () =>
    deps()
      .api.cancelRelinkSearch()
      .catch((error) => deps().showStatus(errorText(error), 'error'));

  // The missing-file search over the list the grid shows, or over the whole catalogue.
  const searchMissing = async (whole = false) => {
    const flags = busy;
    if (flags.missing) return;
    flags.missing = true;
    flags.missingCancelled = false;
    let unavailable = 0;
    setMissingSearch({ processed: 0, total: 0, missing: 0, unavailable: 0 });
    const off = deps().platform.listen('missing-search-progress', (payload) => {
      const p = payload as unknown as MissingSearchProgress;
      if (!flags.missing || typeof p?.processed !== 'number') return;
      unavailable = p.unavailable ?? 0;
      setMissingSearch({ processed: p.processed, total: p.total, missing: p.missing, unavailable });
    });
    try {
      const ids = whole ? (await deps().api.catalogCleanup('all')).assetIds : await deps().visibleIds();
      if (flags.missingCancelled) throw new Error('Suche abgebrochen');
      if (ids.length === 0) {
        deps().showStatus('Keine sichtbaren Dateien zum Prüfen');
        return;
      }
      setMissingSearch({ processed: 0, total: ids.length, missing: 0, unavailable: 0 });
      const missing = await deps().api.findMissingAssets(ids, true);
      const suffix =
        unavailable > 0
          ? ` · ${formatCount(unavailable)} Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft`
          : '';
      if (missing.length === 0) {
        deps().showStatus(`Keine fehlenden Dateien gefunden${suffix}`);
        return;
      }
      deps().showMissing(missing, whole);
      deps().showStatus(
        `${formatCount(missing.length)} fehlende ${missing.length === 1 ? 'Datei' : 'Dateien'} ausgewählt${suffix}`,
      );
    } catch (error) {
      deps().showStatus(error instanceof Error ? `Error: ${error.message}` : errorText(error));
    } finally {
      flags.missing = false;
      setMissingSearch(null);
      void off.then((f) => f());
    }
  };
  const cancelMissing = () => {
    busy.missingCancelled = true;
    deps()
      .api.cancelMissingSearch()
      .catch((error) => deps().showStatus(errorText(error), 'error'));
  };

  return {
    state,
    rename,
    move,
    createSubfolder,
    remove,
    toggleWatch,
    showExcluded,
    restoreExcluded,
    closeExcluded: () => setExcluded(null),
    reassign,
    searchRelocated,
    applyPlan,
    closePlan: () => setPlan(null),
    cancelRelink,
    searchMissing,
    cancelMissing,
    reveal: (f) =>
      deps()
        .api.revealFolderInFinder(f.path)
        .catch((error) => deps().showStatus(errorText(error), 'error')),

    async analyseAudio(f, kind) {
      const { api, showStatus } = deps();
      const label = kind === 'silence' ? 'Audioblenden-Analyse' : 'Lautheitsanalyse';
      try {
        const scope = { ...allScope, folderPath: f.path, includeSubfolders: true };
        const ids = await api.listAssetIds('', scope, 'name_asc');
        if (kind === 'silence') await api.startPartySilenceAnalysis(ids);
        else {
          await api.startLoudnessAnalysis(ids);
          deps().applyLoudness(await api.loudnessProgress());
        }
        showStatus(`${label} für „${f.path}“ läuft im Hintergrund.`);
      } catch (error) {
        showStatus(`${label}: ${errorText(error)}`, 'error');
      }
    },

    async analyseVideos(f) {
      const { api, showStatus, prepareEditorData } = deps();
      try {
        const scope = { ...allScope, folderPath: f.path, includeSubfolders: true, mediaTypes: ['video'] };
        const ids = await api.listAssetIds('', scope, 'name_asc');
        if (ids.length === 0) {
          showStatus('Keine katalogisierten Videos in diesem Ordner und seinen Unterordnern.');
          return;
        }
        await prepareEditorData(ids);
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },
  };
}
