// The folder operations of the source pane's menu, its inline rename and its folder drag: each calls
// its command, keeps the remembered paths in step with the disk, and reports in the status line or the
// message dialog. Also the two searches started from a folder: moved files and missing files.
import { useRef, useState, type ReactNode } from 'react';
import type { BackendApi } from '../../platform/backendApi';
import type { FolderEntry } from '../../platform/commands';
import { errorText } from '../../model/errors';
import type { Platform } from '../../platform/platform';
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
} from '../../model/folderOps';
import { isWithinFolder } from '../../model/trees';
import type { Answer, AskBase } from '../dialogs/ConfirmDialog';
import { ExcludedFoldersDialog, type ExcludedFolderEntry } from '../dialogs/ExcludedFoldersDialog';
import { RelinkPlanDialog } from '../dialogs/RelinkPlanDialog';
import { folderMoveEntry, folderRenameEntry, type FolderStepDeps, type UndoHistory } from './undo';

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
  ask: (request: AskBase) => Promise<Answer>;
  askText: (request: {
    title: string;
    message: string;
    confirmLabel: string;
    value: string;
  }) => Promise<string | null>;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  isSwitching: () => boolean;
  history: UndoHistory;
  // The ids of the list the grid shows now.
  visibleIds: () => Promise<number[]>;
  // Found missing files become the window's search result (`whole`: found over the whole catalogue).
  showMissing: (ids: number[], whole: boolean) => void;
  // Files joined again are no longer missing.
  forgetMissing: (ids: number[]) => void;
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

export function useFolderActions(deps: FolderActionDeps) {
  const d = useRef(deps);
  d.current = deps;
  const busy = useRef({ watch: false, relink: false, missing: false, missingCancelled: false });
  const [excluded, setExcluded] = useState<{ folder: FolderEntry; entries: ExcludedFolderEntry[] } | null>(
    null,
  );
  const [plan, setPlan] = useState<RelinkPlan | null>(null);
  const [applying, setApplying] = useState(false);
  const [relinkText, setRelinkText] = useState<string | null>(null);
  const [missingSearch, setMissingSearch] = useState<MissingSearchProgress | null>(null);

  const reload = () => d.current.loadCatalog().catch((error) => d.current.showStatus(errorText(error)));

  // Remembered paths follow a folder that changed its path, those of the undo history too.
  const rebase = (from: string, to: string) => {
    const { activeFolderPath } = d.current;
    d.current.setCollapsedFolders((c) => rebaseSet(c, from, to));
    d.current.setHiddenFolders((c) => rebaseSet(c, from, to));
    if (activeFolderPath !== null) d.current.setActiveFolderPath(rebasePath(activeFolderPath, from, to));
    d.current.history.rebaseFolder(from, to);
  };
  const expand = (path: string) =>
    d.current.setCollapsedFolders((c) => {
      if (!c.has(path)) return c;
      const next = new Set(c);
      next.delete(path);
      return next;
    });

  // What the undo entries of renames and moves do with the folder again.
  const steps: FolderStepDeps = {
    rename: async (path, name) => String(await d.current.api.renameSourceFolder(path, name)),
    move: async (path, parent) => String(await d.current.api.moveSourceFolder(path, parent)),
    rebase,
    expand: (path) => expand(path),
    reload,
  };

  const rename = async (folder: FolderEntry, name: string) => {
    try {
      const next = String(await d.current.api.renameSourceFolder(folder.path, name));
      rebase(folder.path, next);
      d.current.history.record(folderRenameEntry(next, folder.name, name, steps));
      d.current.showStatus(`Ordner umbenannt: ${name}`);
      await reload();
    } catch (error) {
      d.current.showMessage(errorText(error));
    }
  };

  const move = async (folder: FolderEntry, target: FolderEntry) => {
    if (isWithinFolder(target.path, folder.path)) return;
    try {
      const next = String(await d.current.api.moveSourceFolder(folder.path, target.path));
      rebase(folder.path, next);
      expand(target.path);
      d.current.history.record(
        folderMoveEntry(next, parentFolder(folder.path), target.path, target.name, steps),
      );
      d.current.showStatus(`Ordner verschoben: ${folder.name} → ${target.name}`);
      await reload();
    } catch (error) {
      d.current.showMessage(errorText(error));
    }
  };

  const createSubfolder = async (folder: FolderEntry) => {
    const name = await d.current.askText({
      title: 'Neuer Unterordner',
      message: `Neuen Unterordner in „${folder.name}“ anlegen:`,
      confirmLabel: 'Anlegen',
      value: 'Neuer Ordner',
    });
    if (name === null) return;
    try {
      const path = String(await d.current.api.createSourceSubfolder(folder.path, name));
      expand(folder.path);
      d.current.setHiddenFolders((h) => {
        if (!h.has(path)) return h;
        const next = new Set(h);
        next.delete(path);
        return next;
      });
      d.current.activateFolder(path);
      d.current.showStatus(`Unterordner angelegt: ${path}`);
      await reload();
    } catch (error) {
      d.current.showMessage(errorText(error));
    }
  };

  const remove = async (folder: FolderEntry) => {
    const answer = await d.current.ask({
      title: 'Ordner aus Katalog entfernen',
      message: `„${folder.name}“ mit ${formatCount(folder.asset_count)} Dateien wird nur aus der Lumora entfernt. Originaldateien auf der Platte bleiben unverändert.`,
      confirmLabel: 'Aus Katalog entfernen',
      danger: true,
    });
    if (answer !== 'confirm') return;
    try {
      const n = Number(await d.current.api.removeRootFolder(folder.path));
      d.current.showStatus(`${formatCount(n)} Medien aus Katalog entfernt`);
      const active = d.current.activeFolderPath;
      if (active !== null && isWithinFolder(active, folder.path)) d.current.activateFolder(null);
      await reload();
    } catch (error) {
      d.current.showStatus(errorText(error));
    }
  };

  const toggleWatch = async (folder: FolderEntry) => {
    if (busy.current.watch || d.current.isSwitching()) return;
    busy.current.watch = true;
    const enabled = watchMark(folder.path, d.current.watches) !== 'own';
    const recursive = d.current.includeSubfolders;
    d.current.showStatus(
      enabled ? 'Ordnerüberwachung wird eingeschaltet …' : 'Ordnerüberwachung wird ausgeschaltet …',
    );
    try {
      const list = await d.current.api.setManualFolderWatch(folder.path, enabled, recursive);
      d.current.setWatches(Array.isArray(list) ? (list as unknown as FolderWatch[]) : []);
      d.current.showStatus(
        enabled
          ? `Ordnerüberwachung eingeschaltet${recursive ? ' – mit Unterordnern' : ' – ohne Unterordner'}`
          : 'Ordnerüberwachung ausgeschaltet',
      );
    } catch (error) {
      d.current.showMessage(errorText(error));
    } finally {
      busy.current.watch = false;
    }
  };

  const showExcluded = async (folder: FolderEntry) => {
    try {
      const entries = await d.current.api.listExcludedFolders(folder.path);
      setExcluded({
        folder,
        entries: Array.isArray(entries) ? (entries as unknown as ExcludedFolderEntry[]) : [],
      });
    } catch (error) {
      d.current.showStatus(errorText(error));
    }
  };

  const restoreExcluded = async (parent: FolderEntry, paths: string[]) => {
    setExcluded(null);
    try {
      const n = Number(await d.current.api.restoreExcludedFolders(paths));
      await d.current.refreshFolder(paths.length === 1 ? entryOf(d.current.folders, paths[0]) : parent);
      d.current.showStatus(`${formatCount(n)} Ordner wieder aufgenommen; vollständige Aktualisierung läuft`);
    } catch (error) {
      d.current.showStatus(errorText(error));
    }
  };

  const reassign = async (folder: FolderEntry) => {
    try {
      const destination = await d.current.api.chooseFolder(null);
      if (!destination || destination === folder.path) return;
      const answer = await d.current.ask({
        title: 'Ordner neu zuweisen',
        message: `Bisheriger Ordner: ${folder.path}\nNeuer Speicherort: ${destination}\n\nBitte den verschobenen Ordner selbst auswählen, nicht seinen übergeordneten Ordner. Die innere Ordnerstruktur muss unverändert sein. Katalogpfade und passende lokale Analysezuordnungen werden einschließlich Unterordnern angepasst. Bei eingerichtetem Analyseserver werden vollständige Analysen anschließend automatisch synchronisiert. Dateien werden nicht verschoben. Nicht am neuen Ort vorhandene Dateien bleiben als fehlend im Katalog.`,
        confirmLabel: 'Neu zuweisen',
      });
      if (answer !== 'confirm') return;
      const next = String(await d.current.api.reassignSourceFolder(folder.path, destination));
      rebase(folder.path, next);
      d.current.history.clear();
      await reload();
      d.current.showStatus(`Ordner neu zugewiesen: ${next}`);
    } catch (error) {
      d.current.showMessage(errorText(error));
    }
  };

  const searchRelocated = async (folder: FolderEntry) => {
    if (busy.current.relink || plan || d.current.isSwitching()) return;
    busy.current.relink = true;
    try {
      const searchFolder = await d.current.api.chooseFolder(null);
      if (!searchFolder) return;
      setRelinkText('Suche verschobene Dateien einschließlich Unterordnern …');
      const found = await d.current.api.searchRelocatedFiles(folder.path, searchFolder);
      setPlan(found as unknown as RelinkPlan);
    } catch (error) {
      d.current.showMessage(errorText(error));
    } finally {
      setRelinkText(null);
      busy.current.relink = false;
    }
  };

  const applyPlan = async () => {
    if (!plan || busy.current.relink) return;
    busy.current.relink = true;
    setApplying(true);
    setRelinkText('Prüfe Treffer erneut und verbinde Dateien …');
    try {
      const n = Number(await d.current.api.applyRelocatedFiles(plan as never));
      d.current.history.clear();
      d.current.forgetMissing(plan.matches.map((m) => m.asset_id));
      setPlan(null);
      await reload();
      d.current.activateFolder(plan.search_folder);
      d.current.showStatus(`${formatCount(n)} verschobene Dateien wieder verbunden`);
    } catch (error) {
      setPlan(null);
      d.current.showMessage(errorText(error));
    } finally {
      setApplying(false);
      setRelinkText(null);
      busy.current.relink = false;
    }
  };

  const cancelRelink = () =>
    d.current.api.cancelRelinkSearch().catch((error) => d.current.showStatus(errorText(error)));

  // The missing-file search over the list the grid shows, or over the whole catalogue.
  const searchMissing = async (whole = false) => {
    const flags = busy.current;
    if (flags.missing) return;
    flags.missing = true;
    flags.missingCancelled = false;
    let unavailable = 0;
    setMissingSearch({ processed: 0, total: 0, missing: 0, unavailable: 0 });
    const off = d.current.platform.listen('missing-search-progress', (payload) => {
      const p = payload as unknown as MissingSearchProgress;
      if (!flags.missing || typeof p?.processed !== 'number') return;
      unavailable = p.unavailable ?? 0;
      setMissingSearch({ processed: p.processed, total: p.total, missing: p.missing, unavailable });
    });
    try {
      const ids = whole ? (await d.current.api.catalogCleanup('all')).assetIds : await d.current.visibleIds();
      if (flags.missingCancelled) throw new Error('Suche abgebrochen');
      if (ids.length === 0) {
        d.current.showStatus('Keine sichtbaren Dateien zum Prüfen');
        return;
      }
      setMissingSearch({ processed: 0, total: ids.length, missing: 0, unavailable: 0 });
      const missing = await d.current.api.findMissingAssets(ids, true);
      const suffix =
        unavailable > 0
          ? ` · ${formatCount(unavailable)} Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft`
          : '';
      if (missing.length === 0) {
        d.current.showStatus(`Keine fehlenden Dateien gefunden${suffix}`);
        return;
      }
      d.current.showMissing(missing, whole);
      d.current.showStatus(
        `${formatCount(missing.length)} fehlende ${missing.length === 1 ? 'Datei' : 'Dateien'} ausgewählt${suffix}`,
      );
    } catch (error) {
      d.current.showStatus(error instanceof Error ? `Error: ${error.message}` : errorText(error));
    } finally {
      flags.missing = false;
      setMissingSearch(null);
      void off.then((f) => f());
    }
  };
  const cancelMissing = () => {
    busy.current.missingCancelled = true;
    d.current.api.cancelMissingSearch().catch((error) => d.current.showStatus(errorText(error)));
  };

  const element: ReactNode = (
    <>
      {excluded && (
        <ExcludedFoldersDialog
          folderName={excluded.folder.name}
          entries={excluded.entries}
          onClose={() => setExcluded(null)}
          onRestore={(paths) => void restoreExcluded(excluded.folder, paths)}
        />
      )}
      {plan && (
        <RelinkPlanDialog
          plan={plan}
          busy={applying}
          onClose={() => setPlan(null)}
          onApply={() => void applyPlan()}
          onNotice={deps.showStatus}
        />
      )}
    </>
  );

  return {
    rename: (f: FolderEntry, name: string) => void rename(f, name),
    move: (f: FolderEntry, target: FolderEntry) => void move(f, target),
    createSubfolder: (f: FolderEntry) => void createSubfolder(f),
    remove: (f: FolderEntry) => void remove(f),
    toggleWatch: (f: FolderEntry) => void toggleWatch(f),
    showExcluded: (f: FolderEntry) => void showExcluded(f),
    reassign: (f: FolderEntry) => void reassign(f),
    searchRelocated: (f: FolderEntry) => void searchRelocated(f),
    searchMissing: () => void searchMissing(),
    searchMissingInCatalog: () => searchMissing(true),
    reveal: (f: FolderEntry) =>
      void d.current.api
        .revealFolderInFinder(f.path)
        .catch((error) => d.current.showStatus(errorText(error))),
    cancelRelink,
    cancelMissing,
    relinkText,
    missingSearch,
    open: excluded !== null || plan !== null,
    element,
  };
}
