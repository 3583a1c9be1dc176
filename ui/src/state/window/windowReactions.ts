// How the main window's model follows itself and the back end while the window is open: what is
// remembered, the lists read again when what they depend on changes, the back end's events, and the
// start. `startMainWindow` answers the function that stops all of it. The shown list's own reactions
// (its totals, the cursor and the restore on a new list) are run by the grid's view after it drew, so
// the grid's first page goes to the command thread before them.
import { onPageResize } from '../../platform/page';
import type { AssetRecord } from '../../platform/records';
import { errorText } from '../../model/errors';
import { isSlideshowAudio } from '../../model/slideshow';
import { autoSaveMinutes } from '../catalogue/catalogActions';
import { timeBucketDelayMs } from '../catalogue/catalog';
import type { MainWindow } from '../mainWindow';
import { menuEventNames } from '../../platform/events';
import { listenMenuEvents } from './menuEvents';
import { follow } from '../store';

type Stop = () => void;

// While an import records files, the lists are read again at most this often, so what it recorded
// shows as it goes.
export const importReloadMs = 3000;

// The window reads the catalogue again while an import records files: first soon after the first new
// file, then at most every `importReloadMs`. The import's end reloads by itself (its catalog-changed).
function followImportRecords(w: MainWindow): Stop {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = -Infinity;
  const stop = follow(
    [w.jobs.records],
    () => [!!w.jobs.records.get().import?.running, w.jobs.records.get().import?.imported ?? 0] as const,
    (running, imported) => {
      if (!running || imported === 0 || timer !== undefined) return;
      timer = setTimeout(
        () => {
          timer = undefined;
          last = Date.now();
          if (w.jobs.records.get().import?.running) w.catalog.load().catch(() => undefined);
        },
        Math.max(0, last + importReloadMs - Date.now()),
      );
    },
  );
  return () => {
    stop();
    clearTimeout(timer);
  };
}

// Reactions of the window to its own state, each run again when what it reads changed.
function followState(w: MainWindow): Stop[] {
  const { pane, catalog, sel, nav, iphone, status, dialogs, catalogActions } = w;
  const p = () => pane.state.get();
  const c = () => catalog.state.get();
  return [
    // The first folder list folds every folder but the way to the active one, once per profile;
    // afterwards the way to the active folder is always kept open.
    follow(
      [catalog.state, pane.state],
      () => [c().folders, p().activeFolderPath] as const,
      (folders) => pane.foldersArrived(folders),
    ),
    // The time tree is read 200 ms after it is shown, the place tree (with the count of photos it
    // cannot name yet) at once, again after every load.
    follow(
      [pane.state, catalog.state],
      () => [p().sourceMode, c().reloadRevision] as const,
      (mode) => {
        if (mode === 'time') return catalog.readTimeBuckets(timeBucketDelayMs);
        if (mode !== 'places') return undefined;
        const stops = [catalog.readLocationBuckets(), w.placeNames.read()];
        return () => stops.forEach((stop) => stop());
      },
    ),
    // The active day, month or year stays opened (and every other one closed) in time mode.
    follow(
      [pane.state, catalog.state],
      () => [p().sourceMode, p().activeTimeKey, c().timeBuckets] as const,
      (_mode, _key, buckets) => pane.keepActiveTimeOpen(buckets),
    ),
    // The watched folders as the current subfolder choice sees them.
    follow(
      [pane.state, catalog.state],
      () => [p().includeSubfolders, c().reloadRevision] as const,
      (recursive) => w.watches.readScope(recursive),
    ),
    // Leaving the iPhone ends its listing; its items cannot stay selected in a catalogue view.
    follow(
      [pane.state],
      () => [p().sourceMode === 'iphone'] as const,
      (inDevice) => {
        if (inDevice) return;
        iphone.stop();
        sel.set((s) => ([...s].some((id) => id < 0) ? new Set([...s].filter((id) => id >= 0)) : s));
      },
    ),
    // The window looks at the safety copies by itself whenever the lists are read again and whenever a
    // question closes, unless something else is under way.
    follow(
      [catalog.state, dialogs.state, status.state, catalogActions.comparison],
      () => {
        const d = dialogs.state.get();
        const open =
          !!d.confirm ||
          !!d.prompt ||
          status.state.get().message !== null ||
          catalogActions.comparison.get() !== null;
        return [c().reloadRevision, open] as const;
      },
      (_revision, open) => {
        if (open) return;
        return catalogActions.lookAtBackups(() => {
          const d = dialogs.state.get();
          return (
            !!d.confirm ||
            !!d.prompt ||
            status.state.get().message !== null ||
            catalogActions.comparison.get() !== null
          );
        });
      },
    ),
    // Automatic saving, restarted when the interval or the saved path changes.
    follow(
      [catalog.state, w.overlays.state],
      () => [autoSaveMinutes(), c().savedPath] as const,
      (minutes, savedPath) => catalogActions.autoSave(minutes, savedPath),
    ),
    // Every load of the catalogue reads the collection tree again.
    follow(
      [catalog.state],
      () => [c().reloadRevision] as const,
      (_revision) => {
        w.side.refreshIfStale().catch((error) => status.show(errorText(error), 'error'));
      },
    ),
    nav.followSimilar(),
    followImportRecords(w),
  ];
}

// The back end's events; the menu's are answered in their own table.
function followEvents(w: MainWindow): Stop[] {
  const { platform, catalog, status } = w;
  const offs: Promise<() => void>[] = [];
  const load = () => catalog.load().catch((error) => status.show(errorText(error), 'error'));
  // Only the thumbnails of the ids an event names are dropped; an event naming none drops them all.
  const dropThumbs = (ids: number[] | undefined) => w.options.dropThumbnails(ids?.length ? ids : undefined);
  offs.push(
    platform.listen('catalog-changed', (payload) => {
      dropThumbs(payload?.asset_ids);
      void load();
    }),
    platform.listen('folder-watch-updated', (payload) => {
      // During a catalogue switch a watch change belongs to the catalogue being left.
      if (w.catalogActions.switching()) return;
      w.watches.setError(null);
      if (payload?.previews === true) {
        w.api
          .startThumbnailBackfill()
          .then(() => w.api.thumbnailProgress())
          .then(
            (p) => w.jobs.apply('thumbnails', p),
            (error) => w.watches.setError(errorText(error)),
          );
      }
      dropThumbs(payload?.ids);
      void load();
    }),
  );
  return [() => offs.forEach((off) => void off.then((f) => f()))];
}

// The slideshow follows the target pane's mode and the active collection; while it is open the
// catalogue's reloads read it again, and a viewer walking through the show follows its order and tells
// the editor which item it shows.
function followSlideshow(w: MainWindow): Stop[] {
  const { slideshow, slideshowEditor, targetPane, side, opening, catalog } = w;
  const images = () => {
    const data = slideshow.state.get().data;
    if (!data) return [];
    const byId = new Map(data.assets.map((a) => [a.id, a]));
    return data.activeIds
      .map((id) => byId.get(id))
      .filter((a): a is AssetRecord => !!a && !isSlideshowAudio(a));
  };
  return [
    follow(
      [targetPane.state, side.state],
      () => [targetPane.state.get().mode === 'slideshow', side.state.get().activeCollectionId] as const,
      (on, id) => {
        if (!on) slideshow.close();
        else if (id === null) targetPane.setMode('collections');
        // Another collection activated while a show is open: the pane goes back to its collections.
        else if (slideshow.collectionId() !== null && slideshow.collectionId() !== id)
          targetPane.setMode('collections');
        else if (slideshow.collectionId() === null) void slideshow.open(id);
      },
    ),
    follow(
      [catalog.state],
      () => [catalog.state.get().reloadRevision] as const,
      (_revision) => void slideshow.reload(),
    ),
    follow(
      [slideshow.state],
      () => [slideshow.state.get().data?.activeIds, slideshow.state.get().data?.assets] as const,
      (ids) => {
        if (ids && opening.state.get().viewer?.sequence) opening.replaceSequence(images());
      },
    ),
    follow(
      [opening.state],
      () =>
        [opening.state.get().viewer?.sequence ? opening.state.get().viewer?.asset.id : undefined] as const,
      (id) => {
        if (id === undefined || !slideshow.state.get().data) return undefined;
        slideshowEditor.followViewer(id);
        // Leaving the viewer tells the editor the item it was on last.
        return () => {
          if (!opening.state.get().viewer && slideshow.state.get().data) slideshowEditor.followViewer(id);
        };
      },
    ),
  ];
}

export function startMainWindow(w: MainWindow): Stop {
  const stops: Stop[] = [
    onPageResize(w.layout.resized),
    w.pane.persist(),
    w.sel.persist(),
    w.view.persist(),
    w.side.persist(),
    w.jobs.start(),
    w.preparation.start(),
    w.watches.listen(w.platform),
    w.catalogActions.listen(),
    w.fullRelay.listen(),
    ...followEvents(w),
    listenMenuEvents(w, menuEventNames),
    ...followState(w),
    ...followSlideshow(w),
    w.startup.run(),
    () => w.iphone.dispose(),
    () => w.status.dispose(),
    () => w.overlays.dispose(),
    () => w.dialogs.dispose(),
  ];
  return () => stops.forEach((stop) => stop());
}
