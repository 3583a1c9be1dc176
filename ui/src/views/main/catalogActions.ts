// The main window's side of the catalogue file: save, save as, new, add, replace, open and compare a
// safety copy, reveal, the safety copies with their pruning question, the question before a switch or
// a close, and automatic saving.
import { createElement, useEffect, useRef, useState, type ReactNode } from 'react';
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import type { Platform } from '../../platform/platform';
import { readIntInRange } from '../../platform/storage';
import { shortcutLabel } from '../../platform/texts';
import { isAffinityOpening } from '../../platform/affinityGuard';
import { formatCount } from '../../model/format';
import type { Answer, AskBase } from '../dialogs/ConfirmDialog';
import { CatalogCompareDialog, type BackupComparison } from '../dialogs/CatalogCompareDialog';

export const autoSaveMinutesKey = 'lumora-auto-catalog-backup-minutes-v1';

// Minutes between automatic saves: 0 (off) to 60 in steps of 5; anything else is 15.
export function autoSaveMinutes(): number {
  const n = readIntInRange(autoSaveMinutesKey, 0, 60);
  return n !== null && n % 5 === 0 ? n : 15;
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
}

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
    thumbnailSummary(result.thumbnail_cache)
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
  reloadRevision: number;
  // Whether a confirmation or prompt of the window is open.
  dialogOpen: boolean;
  ask: (request: AskBase) => Promise<Answer>;
  askText: (request: {
    title: string;
    message: string;
    confirmLabel: string;
    value: string;
  }) => Promise<string | null>;
  showStatus: (text: string) => void;
  // The message dialog together with the same text in the status line.
  showMessage: (text: string) => void;
  loadCatalog: () => Promise<void>;
  reloadAfterSwitch: () => Promise<void>;
  resetAfterSwitch: () => void;
  bumpRevision: () => void;
  // The first reason that forbids a catalogue switch right now, or null.
  switchBlocker?: () => string | null;
}

export function useCatalogActions(deps: CatalogActionDeps) {
  const d = useRef(deps);
  d.current = deps;
  const flags = useRef({
    saving: false,
    switching: false,
    prunePromptShown: false,
    closeConfirmed: false,
    closeAsked: false,
  });
  const [comparison, setComparison] = useState<BackupComparison | null>(null);
  const busy = () => flags.current.saving || flags.current.switching;

  const guard = (): boolean => {
    const text =
      d.current.switchBlocker?.() ??
      (isAffinityOpening()
        ? 'Bitte den laufenden Affinity-Transfer vor dem Katalogwechsel abschließen lassen.'
        : null);
    if (!text) return true;
    d.current.showMessage(text);
    return false;
  };

  const prunePrompt = async (status: BackupStatus) => {
    if (!(status.count > 3) || flags.current.prunePromptShown) return;
    flags.current.prunePromptShown = true;
    const name = status.catalog_name;
    if ((await d.current.ask(pruneQuestion(status))) !== 'confirm') return;
    try {
      const left = await d.current.api.pruneCatalogBackupsToThree(status.backup_prefix);
      d.current.showStatus(
        `Katalog „${name}“: ${formatCount(Number(left))} Sicherheitskopien bleiben erhalten`,
      );
    } catch (error) {
      d.current.showStatus(
        `Sicherheitskopien von „${name}“ konnten nicht bereinigt werden: ${errorText(error)}`,
      );
    }
  };

  const saveWithBackup = async (): Promise<boolean> => {
    const { api } = d.current;
    flags.current.saving = true;
    try {
      await api.createCatalogBackup();
      const status = (await api.catalogBackupStatus()) as unknown as BackupStatus;
      await api.saveCatalog();
      await prunePrompt(status);
      d.current.bumpRevision();
      return true;
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Speichern abgebrochen')
        d.current.showStatus(`Katalog konnte nicht gespeichert werden: ${text}`);
      return false;
    } finally {
      flags.current.saving = false;
    }
  };

  // True when the caller may go on: the user saved (with a safety copy first) or declined.
  const askBeforeSwitch = async (): Promise<boolean> => {
    const answer = await d.current.ask(switchQuestion(d.current.displayName, d.current.savedPath));
    if (answer === 'alternate') return true;
    if (answer !== 'confirm') return false;
    return saveWithBackup();
  };

  const save = async () => {
    if (busy()) return;
    const { displayName, savedPath } = d.current;
    if ((await d.current.ask(saveQuestion(displayName, savedPath))) !== 'confirm') return;
    try {
      const result = (await d.current.api.saveCatalog()) as SaveResult;
      await d.current.loadCatalog();
      d.current.showStatus(`Katalog gespeichert: ${counts(result)}`);
    } catch (error) {
      d.current.showStatus(errorText(error));
    }
  };

  const saveAs = async () => {
    if (busy()) return;
    const request: AskBase = {
      title: 'Katalog speichern unter',
      message: `Katalog „${d.current.displayName}“ als neue Datei speichern und diesen Pfad künftig für „Katalog speichern“ verwenden?`,
      confirmLabel: 'Speichern unter',
    };
    if ((await d.current.ask(request)) !== 'confirm') return;
    try {
      const result = (await d.current.api.saveCatalogAs()) as SaveResult;
      await d.current.loadCatalog();
      d.current.showStatus(`Katalog gespeichert unter: ${counts(result)}`);
    } catch (error) {
      d.current.showStatus(errorText(error));
    }
  };

  const newCatalog = async () => {
    if (busy() || !guard()) return;
    const text = await d.current.askText({
      title: 'Neuer Katalog',
      message: 'Der aktuelle Katalog kann vor dem Wechsel gespeichert werden. Name des neuen Katalogs:',
      confirmLabel: 'Erstellen',
      value: 'Neuer Katalog',
    });
    if (text === null) return;
    const name = text.trim();
    if (!name) {
      d.current.showMessage('Der Katalogname darf nicht leer sein');
      return;
    }
    if (busy()) return;
    flags.current.switching = true;
    try {
      if (!(await askBeforeSwitch()) || !guard()) return;
      await d.current.api.newCatalog(name);
      d.current.resetAfterSwitch();
      await d.current.reloadAfterSwitch();
      d.current.showStatus(`Neuer Katalog „${name}“ erstellt`);
    } catch (error) {
      d.current.showStatus(errorText(error));
    } finally {
      flags.current.switching = false;
    }
  };

  // Merges another catalogue file into the open one: no switch, so the view and selection stay.
  const addCatalog = async () => {
    if (busy()) return;
    const request: AskBase = {
      title: 'Katalog hinzufügen',
      message: `Einen weiteren Katalog zu „${d.current.displayName}“ hinzufügen?`,
      confirmLabel: 'Hinzufügen',
    };
    if ((await d.current.ask(request)) !== 'confirm' || busy()) return;
    flags.current.switching = true;
    try {
      const result = (await d.current.api.addCatalog()) as SwitchResult;
      await d.current.reloadAfterSwitch();
      d.current.showStatus(addedStatus(result));
    } catch (error) {
      d.current.showStatus(errorText(error));
    } finally {
      flags.current.switching = false;
    }
  };

  const replaceCatalog = async () => {
    if (busy() || !guard()) return;
    // Both answers go on to replace the open catalogue, so Enter must not pick one.
    const answer = await d.current.ask({
      title: 'Katalog ersetzen',
      message: `Katalog ${d.current.displayName} vor dem Ersetzen speichern ?`,
      confirmLabel: 'Ja',
      alternateLabel: 'Nein',
      destructive: true,
    });
    if ((answer !== 'confirm' && answer !== 'alternate') || busy()) return;
    flags.current.switching = true;
    try {
      if (answer === 'confirm' && !(await saveWithBackup())) return;
      if (!guard()) return;
      const result = (await d.current.api.replaceCatalog()) as SwitchResult;
      d.current.resetAfterSwitch();
      await d.current.reloadAfterSwitch();
      d.current.showStatus(`Katalog ersetzt: ${counts(result)}${thumbnailSummary(result.thumbnail_cache)}`);
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Ersetzen abgebrochen') d.current.showStatus(text);
    } finally {
      flags.current.switching = false;
    }
  };

  const openBackup = async () => {
    if (busy() || !guard()) return;
    const request: AskBase = {
      title: 'Sicherheitskopie öffnen',
      message:
        `Die Sicherheitskopie ersetzt „${d.current.displayName}“ nur als aktuellen Arbeitsstand. ` +
        'Vor dem Wechsel wird gefragt, ob der bisherige Stand mit einer zusätzlichen Sicherheitskopie gespeichert werden soll. ' +
        'Die externe Datei des bisherigen Katalogs bleibt erhalten. ' +
        'Die wiederhergestellte Version danach mit „Speichern unter“ bewusst als neue Katalogdatei ablegen.',
      confirmLabel: 'Sicherheitskopie wählen',
      danger: true,
    };
    if ((await d.current.ask(request)) !== 'confirm' || busy()) return;
    flags.current.switching = true;
    try {
      if (!(await askBeforeSwitch()) || !guard()) return;
      const result = (await d.current.api.replaceCatalogFromBackup()) as SwitchResult;
      d.current.resetAfterSwitch();
      await d.current.reloadAfterSwitch();
      d.current.showStatus(
        `Sicherheitskopie geöffnet: ${formatCount(result.assets ?? 0)} Medien${thumbnailSummary(result.thumbnail_cache)}`,
      );
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Öffnen abgebrochen') d.current.showStatus(text);
    } finally {
      flags.current.switching = false;
    }
  };

  const compareBackup = async () => {
    try {
      setComparison((await d.current.api.compareCatalogBackup()) as unknown as BackupComparison);
    } catch (error) {
      const text = errorText(error);
      if (text !== 'Vergleich abgebrochen') d.current.showStatus(text);
    }
  };

  const reveal = () =>
    d.current.api.revealSavedCatalogInFinder().catch((error) => d.current.showStatus(errorText(error)));

  // Menu and page events. The handlers read the latest state through the ref.
  const all = { save, saveAs, newCatalog, addCatalog, replaceCatalog, openBackup, compareBackup, reveal };
  const actions = useRef(all);
  actions.current = all;
  const { platform } = deps;
  useEffect(() => {
    const offs = [
      platform.listen('save-catalog', () => void actions.current.save()),
      platform.listen('save-catalog-as', () => void actions.current.saveAs()),
      platform.listen('new-catalog', () => void actions.current.newCatalog()),
      platform.listen('open-catalog-backup', () => void actions.current.openBackup()),
      platform.listen('compare-catalog-backup', () => void actions.current.compareBackup()),
      platform.listen('reveal-catalog', () => void actions.current.reveal()),
    ];
    // The menu dispatches these two on the page itself.
    const onAdd = () => void actions.current.addCatalog();
    const onReplace = () => void actions.current.replaceCatalog();
    window.addEventListener('lumora:add-catalog', onAdd);
    window.addEventListener('lumora:replace-catalog', onReplace);
    return () => {
      offs.forEach((p) => void p.then((off) => off()));
      window.removeEventListener('lumora:add-catalog', onAdd);
      window.removeEventListener('lumora:replace-catalog', onReplace);
    };
  }, [platform]);

  // The close button: the question before a switch; the window closes when it lets us go on.
  useEffect(() => {
    const off = platform.onCloseRequested((event) => {
      if (flags.current.closeConfirmed) return;
      event.preventDefault();
      if (flags.current.closeAsked) return;
      flags.current.closeAsked = true;
      void askBeforeSwitchRef.current().then(
        (go) => {
          flags.current.closeAsked = false;
          if (!go) return;
          flags.current.closeConfirmed = true;
          void platform.closeWindow();
        },
        () => (flags.current.closeAsked = false),
      );
    });
    return () => void off.then((f) => f());
  }, [platform]);
  const askBeforeSwitchRef = useRef(askBeforeSwitch);
  askBeforeSwitchRef.current = askBeforeSwitch;

  // The window looks at the safety copies by itself whenever the lists are read again and whenever a
  // question closes, unless something else is under way.
  const { reloadRevision } = deps;
  const dialogOpen = deps.dialogOpen || comparison !== null;
  const dialogOpenNow = useRef(dialogOpen);
  dialogOpenNow.current = dialogOpen;
  // It waits one turn, so that an action going on after the answer has set its flags first.
  useEffect(() => {
    if (dialogOpen) return;
    const timer = setTimeout(() => {
      if (dialogOpenNow.current || busy() || flags.current.prunePromptShown) return;
      flags.current.saving = true;
      d.current.api
        .catalogBackupStatus()
        .then((status) => prunePrompt(status as unknown as BackupStatus))
        .catch(() => undefined)
        .finally(() => (flags.current.saving = false));
    }, 0);
    return () => clearTimeout(timer);
  }, [reloadRevision, dialogOpen]);

  // Automatic saving, restarted when the interval or the saved path changes. No safety copy here.
  const minutes = autoSaveMinutes();
  const { savedPath } = deps;
  useEffect(() => {
    if (minutes <= 0) return;
    const timer = setInterval(() => {
      if (!savedPath) {
        d.current.showStatus(
          `Automatisches Speichern braucht zuerst einen Speicherort (${shortcutLabel('⌘S')}).`,
        );
        return;
      }
      d.current.api
        .saveCatalog()
        .catch((error) =>
          d.current.showStatus(`Automatisches Speichern fehlgeschlagen: ${errorText(error)}`),
        );
    }, minutes * 60000);
    return () => clearInterval(timer);
  }, [minutes, savedPath]);

  const element: ReactNode =
    comparison &&
    createElement(CatalogCompareDialog, {
      result: comparison,
      displayName: deps.displayName,
      onClose: () => setComparison(null),
    });
  return {
    ...all,
    askBeforeSwitch,
    saveWithBackup,
    comparisonOpen: comparison !== null,
    switching: () => flags.current.switching,
    element,
  };
}
