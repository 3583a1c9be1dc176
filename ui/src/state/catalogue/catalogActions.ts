// The main window's side of the catalogue file: save, save as, new, add, replace, open and compare a
// safety copy, reveal, the safety copies with their pruning question, the question before a switch or
// a close, and automatic saving.
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import { readIntInRange } from '../../platform/storage';
import { shortcutLabel } from '../../platform/texts';
import { isAffinityOpening } from '../../platform/affinityGuard';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import type { AskBase, Dialogs } from '../window/dialogs';
import { createStore, type Store } from '../store';

export const autoSaveMinutesKey = 'lumora-auto-catalog-backup-minutes-v1';

// Minutes between automatic saves: 0 (off) to 60 in steps of 5; anything else is 15.
export function autoSaveMinutes(): number {
  const n = readIntInRange(autoSaveMinutesKey, 0, 60);
  return n !== null && n % 5 === 0 ? n : 15;
}

// The read-only comparison of the open catalogue with a safety copy, as the back end answers it.
export interface BackupDifference {
  path: string;
  current_keywords: string;
  backup_keywords: string;
  current_location: string;
  backup_location: string;
  current_rating: number;
  backup_rating: number;
  current_date: string;
  backup_date: string;
}

export interface BackupComparison {
  backup_name: string;
  current_only: BackupDifference[];
  backup_only: BackupDifference[];
  changed: BackupDifference[];
  current_only_count: number;
  backup_only_count: number;
  changed_count: number;
}

export interface BackupStatus {
  count: number;
  catalog_name: string;
  saved_path: string | null;
  backup_prefix: string;
}

interface SaveResult {
  path?: string;
  assets?: number;
  collections?: number;
}

export interface ThumbnailCacheStats {
  available?: number;
  reused?: number;
  missing?: number;
  invalid?: number;
}

// The answer of a replace, an add or an opened safety copy.
interface SwitchResult extends SaveResult {
  thumbnail_cache?: ThumbnailCacheStats | null;
  refused_roots_notice?: string | null;
}

// Source folders of the chosen file that were not taken, as a tail of the status.
const refusedRoots = (result: SwitchResult) =>
  result.refused_roots_notice ? ` · ${result.refused_roots_notice}` : '';

// What happened to the thumbnails of a replaced, added or opened catalogue, as a tail of its status.
export function thumbnailSummary(cache: ThumbnailCacheStats | null | undefined): string {
  if (!cache) return '';
  const parts: string[] = [];
  if (cache.reused) parts.push(`${formatCount(cache.reused)} Thumbs übernommen`);
  if (cache.missing) parts.push(`${formatCount(cache.missing)} Thumb-Dateien fehlen und werden neu erzeugt`);
  if (cache.invalid)
    parts.push(`${formatCount(cache.invalid)} Thumb-Verweise sind ungültig und werden neu erzeugt`);
  return parts.length ? ` · ${parts.join(' · ')}` : '';
}

// The name of an added catalogue: its file name without the catalogue extension.
export function addedCatalogName(path: string | null | undefined): string {
  const file = (path ?? '').split('/').pop() ?? '';
  return file.replace(/\.(sqlite3|sqlite|db)$/i, '') || 'unbekannt';
}

export function addedStatus(result: SwitchResult): string {
  const assets = result.assets ?? 0;
  const collections = result.collections ?? 0;
  return (
    `${formatCount(assets)} ${assets === 1 ? 'Datei' : 'Dateien'} aus Katalog „${addedCatalogName(result.path)}“ hinzugefügt` +
    (collections > 0
      ? ` · ${formatCount(collections)} ${collections === 1 ? 'Sammlung' : 'Sammlungen'}`
      : '') +
    thumbnailSummary(result.thumbnail_cache) +
    refusedRoots(result)
  );
}

export function pruneQuestion(status: BackupStatus): AskBase {
  const name = status.catalog_name;
  const file = status.saved_path
    ? ` (Datei: ${status.saved_path})`
    : ' (noch ohne gespeicherte Katalogdatei)';
  return {
    title: `Sicherheitskopien: ${name}`,
    message:
      `Es gibt inzwischen ${formatCount(status.count)} Sicherheitskopien für den Katalog „${name}“${file}. ` +
      'Sollen die ältesten gelöscht werden, sodass die drei neuesten erhalten bleiben? Ohne Bestätigung bleibt alles unverändert. ' +
      'Sicherheitskopien anderer Kataloge bleiben unberührt.',
    confirmLabel: 'Älteste löschen',
    cancelLabel: 'Alle behalten',
    danger: true,
  };
}

export function switchQuestion(displayName: string, savedPath: string | null): AskBase {
  return {
    title: 'Katalog vor dem Wechsel speichern',
    message:
      `Soll „${displayName}“ vor dem Wechsel gespeichert werden? Beim Speichern wird zuerst eine Sicherheitskopie angelegt.` +
      (savedPath ? '' : ' Für diesen Katalog wird ein Speicherort gewählt.'),
    confirmLabel: 'Speichern',
    alternateLabel: 'Nein',
  };
}

export function saveQuestion(displayName: string, savedPath: string | null): AskBase {
  let message: string;
  if (savedPath) {
    const cut = savedPath.lastIndexOf('/');
    const file = savedPath.slice(cut + 1);
    const folder = cut > 0 ? savedPath.slice(0, cut) : '/';
    message = `Der aktuelle Katalog wird gespeichert als „${file}“ unter „${folder}“.`;
  } else {
    message = `Für „${displayName}“ wird jetzt ein Speicherort gewählt. Danach wird dieser Katalog künftig dort gespeichert.`;
  }
  return { title: 'Katalog speichern', message, confirmLabel: 'Speichern' };
}

const counts = (r: SaveResult) =>
  `${formatCount(r.assets ?? 0)} Medien, ${formatCount(r.collections ?? 0)} Sammlungen`;

export interface CatalogActionDeps {
  api: BackendApi;
  platform: Platform;
  displayName: string;
  savedPath: string | null;
  ask: Dialogs['ask'];
  askText: Dialogs['askText'];
  showStatus: (text: string, kind?: 'error') => void;
  // The message dialog together with the same text in the status line.
  showMessage: (text: string) => void;
  loadCatalog: () => Promise<void>;
  reloadAfterSwitch: () => Promise<void>;
  resetAfterSwitch: () => void;
  bumpRevision: () => void;
  // The first reason that forbids a catalogue switch right now, or null.
  switchBlocker?: () => string | null;
}

export interface CatalogActions {
  // The comparison with a safety copy while it is shown.
  comparison: Store<BackupComparison | null>;
  // While the back end reads a chosen catalogue file (adding, replacing, opening or comparing a safety
  // copy): what it does, for the progress panel with its cancel button.
  working: Store<string | null>;
  cancelWork(): Promise<void>;
  save(): Promise<void>;
  saveAs(): Promise<void>;
  newCatalog(): Promise<void>;
  addCatalog(): Promise<void>;
  replaceCatalog(): Promise<void>;
  openBackup(): Promise<void>;
  compareBackup(): Promise<void>;
  reveal(): Promise<unknown>;
  closeComparison(): void;
  // True when the caller may go on: the user saved (with a safety copy first) or declined.
  askBeforeSwitch(): Promise<boolean>;
  saveWithBackup(): Promise<boolean>;
  switching(): boolean;
  // The close button's question; answers the function that stops.
  listen(): () => void;
  // A look at the safety copies one turn later, unless a question is open or something else is under
  // way by then; answers the function that calls it off.
  lookAtBackups(dialogOpen: () => boolean): () => void;
  // Saves every `minutes` (no safety copy); answers the function that stops it.
  autoSave(minutes: number, savedPath: string | null): () => void;
}

// `deps` is read at each use, so the window's latest names and callbacks serve every action.
export function createCatalogActions(deps: () => CatalogActionDeps): CatalogActions {
  const flags = {
    saving: false,
    switching: false,
    prunePromptShown: false,
    closeConfirmed: false,
    closeAsked: false,
  };
  const comparison = createStore<BackupComparison | null>(null);
  const working = createStore<string | null>(null);
  const busy = () => flags.saving || flags.switching;
  // Runs one of the back end's catalogue-file commands with its panel shown meanwhile.
  const withPanel = async <T>(title: string, run: () => Promise<T>): Promise<T> => {
    working.update(() => title);
    try {
      return await run();
    } finally {
      working.update(() => null);
    }
  };
  const cancelWork = () =>
    deps()
      .api.cancelCatalogOperation()
      .then(
        () => undefined,
        (error) => deps().showStatus(errorText(error)),
      );

  const guard = (): boolean => {
    const text =
      deps().switchBlocker?.() ??
      (isAffinityOpening()
        ? 'Bitte den laufenden Affinity-Transfer vor dem Katalogwechsel abschließen lassen.'
        : null);
    if (!text) return true;
    deps().showMessage(text);
    return false;
  };

  const prunePrompt = async (status: BackupStatus) => {
    if (!(status.count > 3) || flags.prunePromptShown) return;
    flags.prunePromptShown = true;
    const name = status.catalog_name;
    if ((await deps().ask(pruneQuestion(status))) !== 'confirm') return;
    try {
      const left = await deps().api.pruneCatalogBackupsToThree(status.backup_prefix);
      deps().showStatus(`Katalog „${name}“: ${formatCount(Number(left))} Sicherheitskopien bleiben erhalten`);
    } catch (error) {
      deps().showStatus(
        `Sicherheitskopien von „${name}“ konnten nicht bereinigt werden: ${errorText(error)}`,
      );
    }
  };

  const saveWithBackup = async (): Promise<boolean> => {
    const { api } = deps();
    flags.saving = true;
    try {
      await api.createCatalogBackup();
      const status = (await api.catalogBackupStatus()) as unknown as BackupStatus;
      await api.saveCatalog();
      await prunePrompt(status);
      deps().bumpRevision();
      return true;
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Speichern abgebrochen')
        deps().showStatus(`Katalog konnte nicht gespeichert werden: ${text}`, 'error');
      return false;
    } finally {
      flags.saving = false;
    }
  };

  const askBeforeSwitch = async (): Promise<boolean> => {
    const answer = await deps().ask(switchQuestion(deps().displayName, deps().savedPath));
    if (answer === 'alternate') return true;
    if (answer !== 'confirm') return false;
    return saveWithBackup();
  };

  const save = async () => {
    if (busy()) return;
    const { displayName, savedPath } = deps();
    if ((await deps().ask(saveQuestion(displayName, savedPath))) !== 'confirm') return;
    try {
      const result = (await deps().api.saveCatalog()) as SaveResult;
      await deps().loadCatalog();
      deps().showStatus(`Katalog gespeichert: ${counts(result)}`);
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    }
  };

  const saveAs = async () => {
    if (busy()) return;
    const request: AskBase = {
      title: 'Katalog speichern unter',
      message: `Katalog „${deps().displayName}“ als neue Datei speichern und diesen Pfad künftig für „Katalog speichern“ verwenden?`,
      confirmLabel: 'Speichern unter',
    };
    if ((await deps().ask(request)) !== 'confirm') return;
    try {
      const result = (await deps().api.saveCatalogAs()) as SaveResult;
      await deps().loadCatalog();
      deps().showStatus(`Katalog gespeichert unter: ${counts(result)}`);
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    }
  };

  const newCatalog = async () => {
    if (busy() || !guard()) return;
    const text = await deps().askText({
      title: 'Neuer Katalog',
      message: 'Der aktuelle Katalog kann vor dem Wechsel gespeichert werden. Name des neuen Katalogs:',
      confirmLabel: 'Erstellen',
      value: 'Neuer Katalog',
    });
    if (text === null) return;
    const name = text.trim();
    if (!name) {
      deps().showMessage('Der Katalogname darf nicht leer sein');
      return;
    }
    if (busy()) return;
    flags.switching = true;
    try {
      if (!(await askBeforeSwitch()) || !guard()) return;
      await deps().api.newCatalog(name);
      deps().resetAfterSwitch();
      await deps().reloadAfterSwitch();
      deps().showStatus(`Neuer Katalog „${name}“ erstellt`);
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    } finally {
      flags.switching = false;
    }
  };

  // Merges another catalogue file into the open one: no switch, so the view and selection stay.
  const addCatalog = async () => {
    if (busy()) return;
    const request: AskBase = {
      title: 'Katalog hinzufügen',
      message: `Einen weiteren Katalog zu „${deps().displayName}“ hinzufügen?`,
      confirmLabel: 'Hinzufügen',
    };
    if ((await deps().ask(request)) !== 'confirm' || busy()) return;
    flags.switching = true;
    try {
      const result = (await withPanel('Katalog wird hinzugefügt …', deps().api.addCatalog)) as SwitchResult;
      await deps().reloadAfterSwitch();
      deps().showStatus(addedStatus(result));
    } catch (error) {
      deps().showStatus(errorText(error), 'error');
    } finally {
      flags.switching = false;
    }
  };

  const replaceCatalog = async () => {
    if (busy() || !guard()) return;
    // Both answers go on to replace the open catalogue, so Enter must not pick one.
    const answer = await deps().ask({
      title: 'Katalog ersetzen',
      message: `Katalog ${deps().displayName} vor dem Ersetzen speichern ?`,
      confirmLabel: 'Ja',
      alternateLabel: 'Nein',
      destructive: true,
    });
    if ((answer !== 'confirm' && answer !== 'alternate') || busy()) return;
    flags.switching = true;
    try {
      if (answer === 'confirm' && !(await saveWithBackup())) return;
      if (!guard()) return;
      const result = (await withPanel('Katalog wird ersetzt …', deps().api.replaceCatalog)) as SwitchResult;
      deps().resetAfterSwitch();
      await deps().reloadAfterSwitch();
      deps().showStatus(
        `Katalog ersetzt: ${counts(result)}${thumbnailSummary(result.thumbnail_cache)}${refusedRoots(result)}`,
      );
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Ersetzen abgebrochen') deps().showStatus(text);
    } finally {
      flags.switching = false;
    }
  };

  const openBackup = async () => {
    if (busy() || !guard()) return;
    const request: AskBase = {
      title: 'Sicherheitskopie öffnen',
      message:
        `Die Sicherheitskopie ersetzt „${deps().displayName}“ nur als aktuellen Arbeitsstand. ` +
        'Vor dem Wechsel wird gefragt, ob der bisherige Stand mit einer zusätzlichen Sicherheitskopie gespeichert werden soll. ' +
        'Die externe Datei des bisherigen Katalogs bleibt erhalten. ' +
        'Die wiederhergestellte Version danach mit „Speichern unter“ bewusst als neue Katalogdatei ablegen.',
      confirmLabel: 'Sicherheitskopie wählen',
      danger: true,
    };
    if ((await deps().ask(request)) !== 'confirm' || busy()) return;
    flags.switching = true;
    try {
      if (!(await askBeforeSwitch()) || !guard()) return;
      const result = (await withPanel(
        'Sicherheitskopie wird geöffnet …',
        deps().api.replaceCatalogFromBackup,
      )) as SwitchResult;
      deps().resetAfterSwitch();
      await deps().reloadAfterSwitch();
      deps().showStatus(
        `Sicherheitskopie geöffnet: ${formatCount(result.assets ?? 0)} Medien${thumbnailSummary(result.thumbnail_cache)}`,
      );
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Öffnen abgebrochen') deps().showStatus(text);
    } finally {
      flags.switching = false;
    }
  };

  const compareBackup = async () => {
    try {
      const answer = (await withPanel(
        'Sicherheitskopie wird verglichen …',
        deps().api.compareCatalogBackup,
      )) as unknown as BackupComparison;
      comparison.update(() => answer);
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Vergleich abgebrochen') deps().showStatus(text);
    }
  };

  const reveal = () =>
    deps()
      .api.revealSavedCatalogInFinder()
      .catch((error) => deps().showStatus(errorText(error), 'error'));

  const listen = () => {
    const { platform } = deps();
    const offs = [
      // The close button: the question before a switch; the window closes when it lets us go on.
      platform.onCloseRequested((event) => {
        if (flags.closeConfirmed) return;
        event.preventDefault();
        if (flags.closeAsked) return;
        flags.closeAsked = true;
        void askBeforeSwitch().then(
          (go) => {
            flags.closeAsked = false;
            if (!go) return;
            flags.closeConfirmed = true;
            void platform.closeWindow();
          },
          () => (flags.closeAsked = false),
        );
      }),
    ];
    return () => {
      offs.forEach((p) => void p.then((off) => off()));
    };
  };

  // It waits one turn, so that an action going on after the answer has set its flags first.
  const lookAtBackups = (dialogOpen: () => boolean) => {
    const timer = setTimeout(() => {
      if (dialogOpen() || comparison.get() !== null || busy() || flags.prunePromptShown) return;
      flags.saving = true;
      deps()
        .api.catalogBackupStatus()
        .then((status) => prunePrompt(status as unknown as BackupStatus))
        .catch(() => undefined)
        .finally(() => (flags.saving = false));
    }, 0);
    return () => clearTimeout(timer);
  };

  const autoSave = (minutes: number, savedPath: string | null) => {
    if (minutes <= 0) return () => undefined;
    const timer = setInterval(() => {
      if (!savedPath) {
        deps().showStatus(
          `Automatisches Speichern braucht zuerst einen Speicherort (${shortcutLabel('⌘S')}).`,
        );
        return;
      }
      deps()
        .api.saveCatalog()
        .catch((error) =>
          deps().showStatus(`Automatisches Speichern fehlgeschlagen: ${errorText(error)}`, 'error'),
        );
    }, minutes * 60000);
    return () => clearInterval(timer);
  };

  return {
    comparison,
    working,
    cancelWork,
    save,
    saveAs,
    newCatalog,
    addCatalog,
    replaceCatalog,
    openBackup,
    compareBackup,
    reveal,
    closeComparison: () => comparison.update(() => null),
    askBeforeSwitch,
    saveWithBackup,
    switching: () => flags.switching,
    listen,
    lookAtBackups,
    autoSave,
  };
}
