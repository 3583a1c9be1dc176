// The left pane: the tabs of the source side, the folder tree and the time tree, and their menus.
// Everything that defines the grid's scope lives in the main window and comes in as props; the pane
// keeps only its open menus, the inline rename, the folder drag and the hidden sets of the time and
// place trees.
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type HTMLAttributes,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import type { FolderEntry, LocationBucket, TimeBucket } from '../../platform/commands';
import { formatCount } from '../../model/format';
import type { SourceMode } from '../../model/sort';
import {
  otherPlaces,
  placeParents,
  placeSeparator,
  placeTreeRows,
  shownPlaceChildren,
} from '../../model/places';
import {
  folderTreeRows,
  neighbourOfLevel,
  timeSiblings,
  timeTreeRows,
  type TreeRow,
} from '../../model/trees';
import { canDropFolder, renamedFolderName, watchMark, type FolderWatch } from '../../model/folderOps';
import { ContextMenu, MenuItem, MenuSeparator } from '../grid/ContextMenu';
import { PaneTitle } from '../main/panes';
import { IPhoneSourceBlock, type IPhoneSourceProps } from './IPhoneSource';

export interface FolderMenuActions {
  refresh: (folder: FolderEntry) => void;
  toggleWatch: (folder: FolderEntry) => void;
  searchMissing: () => void;
  reveal: (folder: FolderEntry) => void;
  searchRelocated: (folder: FolderEntry) => void;
  reassign: (folder: FolderEntry) => void;
  rename: (folder: FolderEntry, name: string) => void;
  copyPath: (folder: FolderEntry) => void;
  createSubfolder: (folder: FolderEntry) => void;
  showExcluded: (folder: FolderEntry) => void;
  remove: (folder: FolderEntry) => void;
  move: (folder: FolderEntry, target: FolderEntry) => void;
  hideOthers: (folder: FolderEntry) => void;
  showAll: (folder: FolderEntry) => void;
  collapseChildren: (folder: FolderEntry) => void;
  collapseAll: () => void;
}

export interface SourcePaneProps {
  // The folder row that cards dragged from the grid would be moved into.
  assetDropTarget?: string | null;
  catalogName: string;
  sourceMode: SourceMode;
  searchVisible: boolean;
  query: string;
  selectionCount: number;
  totalCount: number;
  timeAvailable: boolean;
  folders: readonly FolderEntry[];
  activeFolderPath: string | null;
  includeSubfolders: boolean;
  collapsedFolders: ReadonlySet<string>;
  hiddenFolders: ReadonlySet<string>;
  folderRevealToken: number;
  watches: readonly FolderWatch[];
  timeBuckets: readonly TimeBucket[];
  activeTimeKey: string | null;
  collapsedTimeKeys: ReadonlySet<string>;
  locationBuckets: readonly LocationBucket[];
  activeLocationKey: string | null;
  collapsedLocationKeys: ReadonlySet<string>;
  onMode: (mode: SourceMode) => void;
  onToggleSearch: () => void;
  onActivateFolder: (path: string | null) => void;
  onToggleFolder: (path: string) => void;
  onToggleSubfolders: () => void;
  onActivateTime: (key: string | null) => void;
  onToggleTime: (key: string) => void;
  onCollapseTimes: (keys: string[]) => void;
  onActivatePlace: (key: string | null) => void;
  onTogglePlace: (key: string) => void;
  onCollapsePlaces: (keys: string[]) => void;
  folderMenu: FolderMenuActions;
  iphone: IPhoneSourceProps;
}

const menuCorner = (x: number, y: number, fromBottom: number) => ({
  x: Math.max(8, Math.min(x, window.innerWidth - 238)),
  y: Math.max(8, Math.min(y, window.innerHeight - fromBottom)),
});

// Up and down move through the tree rows of the pane and activate the row reached.
function moveInTree(e: KeyboardEvent<HTMLElement>, pane: HTMLElement | null) {
  if (
    !pane ||
    (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') ||
    e.shiftKey ||
    e.altKey ||
    e.ctrlKey ||
    e.metaKey
  )
    return false;
  const target = e.target as HTMLElement;
  if (!target.classList.contains('tree-row') || target.classList.contains('option-row')) return false;
  const rows = [
    ...pane.querySelectorAll<HTMLElement>('.tree-row:not(.option-row):not([aria-disabled="true"])'),
  ].filter((r) => r.offsetParent !== null);
  const at = rows.indexOf(target);
  if (at < 0) return false;
  e.preventDefault();
  const next = rows[Math.max(0, Math.min(rows.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))];
  next.focus({ preventScroll: true });
  next.click();
  requestAnimationFrame(() => {
    // The row may have been drawn anew by the activation: find it again by its key.
    const key = next.dataset.key;
    const again =
      (key !== undefined && pane.querySelector<HTMLElement>(`.tree-row[data-key="${CSS.escape(key)}"]`)) ||
      next;
    again.focus({ preventScroll: true });
    again.scrollIntoView({ block: 'nearest' });
  });
  return true;
}

function Marker({ row, onToggle }: { row: TreeRow<unknown>; onToggle: () => void }) {
  return (
    <span
      className="tree-marker"
      aria-hidden="true"
      onClick={(e) => {
        e.stopPropagation();
        if (row.hasChildren) onToggle();
      }}
    >
      {row.hasChildren ? (row.expanded ? '▾' : '▸') : ''}
    </span>
  );
}

function TreeItem(props: {
  itemKey: string;
  label: ReactNode;
  count: number;
  active: boolean;
  indent?: number;
  title?: string;
  marker?: ReactNode;
  badge?: ReactNode;
  level?: number;
  expanded?: boolean;
  className?: string;
  onActivate: () => void;
  onEnter?: () => void;
  onContextMenu?: (x: number, y: number) => void;
  rowProps?: HTMLAttributes<HTMLDivElement>;
}) {
  return (
    <div
      role="treeitem"
      tabIndex={0}
      data-key={props.itemKey}
      aria-selected={props.active}
      aria-level={props.level}
      aria-expanded={props.expanded}
      className={`tree-row${props.active ? ' active' : ''}${props.className ? ` ${props.className}` : ''}`}
      style={props.indent !== undefined ? { paddingLeft: props.indent } : undefined}
      title={props.title}
      {...props.rowProps}
      onClick={(e) => {
        e.currentTarget.focus({ preventScroll: true });
        props.onActivate();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) {
          e.preventDefault();
          (props.onEnter ?? props.onActivate)();
        }
      }}
      onContextMenu={(e) => {
        if (!props.onContextMenu) return;
        e.preventDefault();
        e.currentTarget.focus({ preventScroll: true });
        props.onContextMenu(e.clientX, e.clientY);
      }}
    >
      {props.marker ?? <span className="tree-marker" aria-hidden="true" />}
      <span className="tree-label">{props.label}</span>
      {props.badge}
      <span className="tree-count">{formatCount(props.count)}</span>
    </div>
  );
}

// The name field of an inline rename: Enter or leaving commits, Escape cancels, once.
function RenameField({ name, onDone }: { name: string; onDone: (typed: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (typed: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(typed);
  };
  return (
    <input
      ref={input}
      className="tree-rename"
      aria-label="Neuer Ordnername"
      defaultValue={name}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(e.currentTarget.value);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          finish(null);
        }
      }}
    />
  );
}

const dragThreshold = 6;

interface FolderDrag {
  folder: FolderEntry;
  pointerId: number;
  x: number;
  y: number;
  started: boolean;
  target: FolderEntry | null;
}

function FolderTree(props: SourcePaneProps & { scroller: React.RefObject<HTMLDivElement | null> }) {
  const { folders, collapsedFolders, hiddenFolders, activeFolderPath, watches, folderMenu } = props;
  const rows = useMemo(
    () => folderTreeRows(folders, collapsedFolders, hiddenFolders),
    [folders, collapsedFolders, hiddenFolders],
  );
  const byPath = useMemo(() => new Map(folders.map((f) => [f.path, f])), [folders]);
  const [menu, setMenu] = useState<{ folder: FolderEntry; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const drag = useRef<FolderDrag | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  // The click that ends a drag must not activate the row it started on.
  const swallowClick = useRef(false);

  // The active row comes into view, centred, whenever the window asks and the first time it is known.
  const revealed = useRef<number | null>(null);
  const known = folders.length > 0 && activeFolderPath !== null;
  useEffect(() => {
    if (!known || revealed.current === props.folderRevealToken) return;
    revealed.current = props.folderRevealToken;
    const timer = setTimeout(() => {
      const row = props.scroller.current?.querySelector<HTMLElement>(
        `.tree-row[data-key="${CSS.escape(activeFolderPath ?? '')}"]`,
      );
      row?.scrollIntoView({ block: 'center' });
    }, 0);
    return () => clearTimeout(timer);
  }, [known, activeFolderPath, props.folderRevealToken, props.scroller]);

  const startRename = (f: FolderEntry) => {
    if (f.is_trash) return;
    setMenu(null);
    props.onActivateFolder(f.path);
    setRenaming(f.path);
  };
  const endRename = (f: FolderEntry, typed: string | null) => {
    setRenaming(null);
    const name = typed === null ? null : renamedFolderName(typed, f.name);
    if (name !== null) folderMenu.rename(f, name);
  };

  const folderAt = (x: number, y: number): FolderEntry | null => {
    const row = document.elementFromPoint(x, y)?.closest<HTMLElement>('.folder-tree .tree-row[data-key]');
    return row ? (byPath.get(row.dataset.key ?? '') ?? null) : null;
  };
  const endDrag = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    setDropTarget(null);
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    return d;
  };
  const dragProps = (f: FolderEntry): HTMLAttributes<HTMLDivElement> => ({
    onPointerDown: (e) => {
      if (e.button !== 0 || f.is_trash || renaming !== null) return;
      if ((e.target as HTMLElement).closest('.tree-marker, input')) return;
      drag.current = {
        folder: f,
        pointerId: e.pointerId,
        x: e.clientX,
        y: e.clientY,
        started: false,
        target: null,
      };
      e.currentTarget.setPointerCapture?.(e.pointerId);
    },
    onPointerMove: (e) => {
      const d = drag.current;
      if (!d || d.pointerId !== e.pointerId) return;
      if (!d.started && Math.hypot(e.clientX - d.x, e.clientY - d.y) < dragThreshold) return;
      d.started = true;
      const under = folderAt(e.clientX, e.clientY);
      d.target = canDropFolder(d.folder, under) ? under : null;
      setDropTarget(d.target?.path ?? null);
    },
    onPointerUp: (e) => {
      const d = drag.current;
      if (!d || d.pointerId !== e.pointerId) return;
      endDrag(e);
      if (!d.started) return;
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
      if (d.target) folderMenu.move(d.folder, d.target);
    },
    onPointerCancel: (e) => {
      if (drag.current?.pointerId === e.pointerId) endDrag(e);
    },
    onDoubleClick: () => startRename(f),
  });

  const run = (action: (f: FolderEntry) => void) => () => {
    const folder = menu?.folder;
    setMenu(null);
    if (folder) action(folder);
  };
  const watchedInMenu = menu ? watchMark(menu.folder.path, watches) === 'own' : false;
  return (
    <>
      <h3 className="tree-heading">ORDNER</h3>
      {!rows.some((r) => !r.item.is_trash) && <p className="pane-hint">Noch keine Quellordner.</p>}
      <div role="group" className={`folder-tree${dropTarget !== null ? ' dragging' : ''}`}>
        {rows.map((row) => {
          const f = row.item;
          const watch = watchMark(f.path, watches);
          const classes = [
            f.is_missing && 'missing',
            f.is_trash && 'trash',
            (dropTarget === f.path || props.assetDropTarget === f.path) && 'drop-target',
          ]
            .filter(Boolean)
            .join(' ');
          return (
            <TreeItem
              key={f.path}
              itemKey={f.path}
              level={f.depth + 1}
              expanded={row.hasChildren ? row.expanded : undefined}
              indent={row.indent}
              active={f.path === activeFolderPath}
              className={classes || undefined}
              title={f.is_trash ? 'Nur von Lumora in den Papierkorb gelegte Dateien' : f.path}
              marker={<Marker row={row} onToggle={() => props.onToggleFolder(f.path)} />}
              label={
                renaming === f.path ? (
                  <RenameField name={f.name} onDone={(typed) => endRename(f, typed)} />
                ) : (
                  <>
                    {f.is_trash ? '♲ Papierkorb' : f.name}
                    {f.is_missing && <em className="tree-missing"> fehlt</em>}
                  </>
                )
              }
              badge={
                watch && (
                  <span
                    className={`watch-dot${watch === 'inherited' ? ' inherited' : ''}`}
                    role="img"
                    aria-label="Ordnerüberwachung aktiv"
                    title={
                      watch === 'own'
                        ? 'Ordnerüberwachung aktiv; Unterordner gemäß ‚Mit Unterordnern‘'
                        : 'Durch übergeordneten Ordner mit überwacht'
                    }
                  />
                )
              }
              count={f.asset_count}
              onActivate={() => {
                if (swallowClick.current || renaming === f.path) return;
                props.onActivateFolder(f.path);
              }}
              onEnter={() => {
                if (renaming === f.path) return;
                if (f.path === activeFolderPath && !f.is_trash) startRename(f);
                else props.onActivateFolder(f.path);
              }}
              onContextMenu={(x, y) => setMenu({ folder: f, ...menuCorner(x, y, 320) })}
              rowProps={dragProps(f)}
            />
          );
        })}
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={`Ordner ${menu.folder.name}`} onClose={() => setMenu(null)}>
          <MenuItem label="Aktualisieren" onSelect={run(folderMenu.refresh)} />
          {!menu.folder.is_trash && (
            <>
              <MenuItem
                label={watchedInMenu ? '✓ Ordner überwachen' : 'Ordner überwachen'}
                checked={watchedInMenu}
                onSelect={run(folderMenu.toggleWatch)}
              />
              <MenuSeparator />
              <MenuItem
                label="Fehlende in sichtbarer Auswahl suchen"
                onSelect={run(() => folderMenu.searchMissing())}
              />
              <MenuItem label="Im Dateimanager anzeigen" onSelect={run(folderMenu.reveal)} />
              <MenuItem label="Verschobene Dateien suchen …" onSelect={run(folderMenu.searchRelocated)} />
              <MenuItem label="Ordner neu zuweisen …" onSelect={run(folderMenu.reassign)} />
              <MenuSeparator />
              <MenuItem label="Umbenennen …" onSelect={run(startRename)} />
              <MenuItem label="Ordnerpfad kopieren" onSelect={run(folderMenu.copyPath)} />
              <MenuItem label="Neuer Unterordner …" onSelect={run(folderMenu.createSubfolder)} />
              <MenuSeparator />
              <MenuItem label="Andere Ordner ausblenden" onSelect={run(folderMenu.hideOthers)} />
              <MenuItem label="Alle Ordner zeigen" onSelect={run(folderMenu.showAll)} />
              <MenuItem label="Ausgeschlossene Ordner verwalten …" onSelect={run(folderMenu.showExcluded)} />
              <MenuSeparator />
              <MenuItem label="Unterordner einklappen" onSelect={run(folderMenu.collapseChildren)} />
              <MenuItem label="Alle einklappen" onSelect={run(() => folderMenu.collapseAll())} />
              <MenuSeparator />
              <MenuItem label="Ordner aus Katalog entfernen …" danger onSelect={run(folderMenu.remove)} />
            </>
          )}
        </ContextMenu>
      )}
    </>
  );
}

function TimeTree(props: SourcePaneProps & { scroller: React.RefObject<HTMLDivElement | null> }) {
  const { timeBuckets, collapsedTimeKeys, activeTimeKey, scroller } = props;
  // Hidden times last only while the time tree is shown.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ bucket: TimeBucket; x: number; y: number } | null>(null);
  const rows = useMemo(
    () => timeTreeRows(timeBuckets, collapsedTimeKeys, hidden),
    [timeBuckets, collapsedTimeKeys, hidden],
  );
  const monthLabels = useMemo(
    () => new Map(timeBuckets.filter((b) => b.level === 'month').map((b) => [b.key, b.label])),
    [timeBuckets],
  );

  // The active row is kept centred in the scrolling area.
  useLayoutEffect(() => {
    const frame = requestAnimationFrame(() => {
      const area = scroller.current;
      const row = activeTimeKey
        ? area?.querySelector<HTMLElement>(`.tree-row[data-key="${CSS.escape(activeTimeKey)}"]`)
        : null;
      if (!area || !row) return;
      const a = area.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      area.scrollTop = Math.max(0, area.scrollTop + (r.top - a.top) - (a.height - r.height) / 2);
    });
    return () => cancelAnimationFrame(frame);
  }, [activeTimeKey, timeBuckets, collapsedTimeKeys, hidden, scroller]);

  const jump = (e: KeyboardEvent<HTMLDivElement>, bucket: TimeBucket) => {
    if (!e.shiftKey || e.altKey || e.ctrlKey || e.metaKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown'))
      return;
    e.preventDefault();
    e.stopPropagation();
    const next = neighbourOfLevel(timeBuckets, hidden, bucket.key, e.key === 'ArrowDown' ? 1 : -1);
    if (!next) return;
    props.onActivateTime(next.key);
    requestAnimationFrame(() => {
      const row = scroller.current?.querySelector<HTMLElement>(
        `.tree-row[data-key="${CSS.escape(next.key)}"]`,
      );
      row?.focus({ preventScroll: true });
      row?.scrollIntoView({ block: 'nearest' });
    });
  };

  const close = (action: (b: TimeBucket) => void) => () => {
    const bucket = menu?.bucket;
    setMenu(null);
    if (bucket) action(bucket);
  };
  const collapseAll = () =>
    props.onCollapseTimes(
      timeBuckets.filter((b) => b.level !== 'day' && !collapsedTimeKeys.has(b.key)).map((b) => b.key),
    );
  return (
    <>
      <h3 className="tree-heading">ZEIT</h3>
      <div role="group">
        {rows.map((row) => {
          const b = row.item;
          return (
            <div key={b.key} className="time-row" onKeyDownCapture={(e) => jump(e, b)}>
              <TreeItem
                itemKey={b.key}
                level={b.level === 'year' ? 1 : b.level === 'month' ? 2 : 3}
                expanded={row.hasChildren ? row.expanded : undefined}
                indent={b.level === 'day' ? row.indent + 14 : Math.max(12, row.indent)}
                active={b.key === activeTimeKey}
                title={b.level === 'day' ? (monthLabels.get(b.parent_key ?? '') ?? b.label) : b.label}
                marker={
                  b.level === 'day' ? <></> : <Marker row={row} onToggle={() => props.onToggleTime(b.key)} />
                }
                label={b.label}
                count={b.asset_count}
                onActivate={() => props.onActivateTime(b.key)}
                onContextMenu={(x, y) => setMenu({ bucket: b, ...menuCorner(x, y, 220) })}
              />
            </div>
          );
        })}
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={`Zeit ${menu.bucket.label}`} onClose={() => setMenu(null)}>
          <MenuItem
            label="Andere Zeiten ausblenden"
            onSelect={close((b) =>
              setHidden(new Set([...hidden, ...timeSiblings(timeBuckets, b.key).map((s) => s.key)])),
            )}
          />
          <MenuItem label="Alle Zeiten zeigen" onSelect={close(() => setHidden(new Set()))} />
          <MenuSeparator />
          <MenuItem
            label="Unterzeiten einklappen"
            onSelect={close((b) =>
              props.onCollapseTimes(
                timeBuckets
                  .filter((c) => c.parent_key === b.key && c.level !== 'day' && !collapsedTimeKeys.has(c.key))
                  .map((c) => c.key),
              ),
            )}
          />
          <MenuItem label="Alle einklappen" onSelect={close(collapseAll)} />
        </ContextMenu>
      )}
    </>
  );
}

function PlacesTree(props: SourcePaneProps) {
  const { locationBuckets, collapsedLocationKeys, activeLocationKey } = props;
  // Hidden places last only while the place tree is shown.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ bucket: LocationBucket; x: number; y: number } | null>(null);
  const rows = useMemo(
    () => placeTreeRows(locationBuckets, collapsedLocationKeys, hidden),
    [locationBuckets, collapsedLocationKeys, hidden],
  );
  const close = (action: (b: LocationBucket) => void) => () => {
    const bucket = menu?.bucket;
    setMenu(null);
    if (bucket) action(bucket);
  };
  const collapseAll = () =>
    props.onCollapsePlaces(
      placeParents(locationBuckets, hidden).filter((k) => !collapsedLocationKeys.has(k)),
    );
  return (
    <>
      <h3 className="tree-heading">ORTE</h3>
      {locationBuckets.length === 0 && (
        <p className="pane-hint">Noch keine Orte. Fotos mit GPS-Position oder Adresse erscheinen hier.</p>
      )}
      <div role="group">
        {rows.map((row) => {
          const b = row.item;
          return (
            <TreeItem
              key={b.key}
              itemKey={b.key}
              level={b.key.split(placeSeparator).length}
              expanded={row.hasChildren ? row.expanded : undefined}
              indent={row.indent}
              active={b.key === activeLocationKey}
              title={b.label}
              marker={<Marker row={row} onToggle={() => props.onTogglePlace(b.key)} />}
              label={b.label}
              count={b.asset_count}
              onActivate={() => props.onActivatePlace(b.key)}
              onContextMenu={(x, y) => setMenu({ bucket: b, ...menuCorner(x, y, 190) })}
            />
          );
        })}
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={`Ort ${menu.bucket.label}`} onClose={() => setMenu(null)}>
          <MenuItem
            label="Andere Orte ausblenden"
            onSelect={close((b) => setHidden(new Set([...hidden, ...otherPlaces(locationBuckets, b.key)])))}
          />
          <MenuItem label="Alle Orte zeigen" onSelect={close(() => setHidden(new Set()))} />
          <MenuSeparator />
          <MenuItem
            label="Unterorte einklappen"
            onSelect={close((b) =>
              props.onCollapsePlaces(
                shownPlaceChildren(locationBuckets, hidden, b.key)
                  .filter((c) => !collapsedLocationKeys.has(c.key))
                  .map((c) => c.key),
              ),
            )}
          />
          <MenuItem label="Alle einklappen" onSelect={close(collapseAll)} />
        </ContextMenu>
      )}
    </>
  );
}

export function SourcePane(props: SourcePaneProps) {
  const { sourceMode, searchVisible, query } = props;
  const pane = useRef<HTMLElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const searchTitle =
    (searchVisible ? 'Suchfeld ausblenden' : 'Suchfeld einblenden (F)') +
    (query.trim() ? ` · Aktiver Suchbegriff: ${query}` : '');
  const tab = (mode: SourceMode, label: string, extra = '') => (
    <button
      type="button"
      role="tab"
      aria-selected={sourceMode === mode}
      className={`${sourceMode === mode ? 'active' : ''}${extra}`}
      onClick={() => props.onMode(mode)}
    >
      {label}
    </button>
  );
  return (
    <aside
      ref={pane}
      className="sidebar source-pane"
      aria-label="Quellen"
      onKeyDown={(e) => moveInTree(e, pane.current)}
    >
      <PaneTitle title="Lumora" version={__APP_VERSION__} subtitle={props.catalogName} />
      <div className="nav-tabs" role="tablist">
        {tab('folders', 'Ordner')}
        {tab('iphone', 'iPhone')}
        {props.timeAvailable && tab('time', 'Zeit')}
        {tab('places', 'Orte')}
        <button
          type="button"
          className={`${searchVisible ? 'active' : ''}${query.trim() ? ' marked' : ''}`}
          aria-label={searchVisible ? 'Suchfeld ausblenden' : 'Suchfeld einblenden'}
          title={searchTitle}
          onClick={props.onToggleSearch}
        >
          Suche
        </button>
        {tab('selection', 'Auswahl', props.selectionCount > 0 ? ' warning' : '')}
      </div>
      {sourceMode === 'folders' && (
        <div className="tree-roots">
          <TreeItem
            itemKey=""
            label="Alle Ordner"
            count={props.totalCount}
            active={props.activeFolderPath === null}
            onActivate={() => props.onActivateFolder(null)}
          />
          <div
            role="switch"
            tabIndex={0}
            aria-checked={props.includeSubfolders}
            className="tree-row option-row"
            onClick={props.onToggleSubfolders}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                props.onToggleSubfolders();
              }
            }}
          >
            <span className="tree-marker" aria-hidden="true" />
            <span className="tree-label">Mit Unterordnern</span>
            <span className="tree-count">{props.includeSubfolders ? 'an' : 'aus'}</span>
          </div>
        </div>
      )}
      <div
        ref={scroller}
        className="tree"
        role="tree"
        aria-label={sourceMode === 'time' ? 'Zeit' : sourceMode === 'places' ? 'Orte' : 'Ordner'}
      >
        {sourceMode === 'folders' && <FolderTree {...props} scroller={scroller} />}
        {sourceMode === 'time' && (
          <>
            <TreeItem
              itemKey=""
              label="Alle Zeiten"
              count={props.totalCount}
              active={props.activeTimeKey === null}
              onActivate={() => props.onActivateTime(null)}
            />
            <TimeTree {...props} scroller={scroller} />
          </>
        )}
        {sourceMode === 'places' && (
          <>
            <TreeItem
              itemKey=""
              label="Alle Orte"
              count={props.totalCount}
              active={props.activeLocationKey === null}
              onActivate={() => props.onActivatePlace(null)}
            />
            <PlacesTree {...props} />
          </>
        )}
        {sourceMode === 'iphone' && <IPhoneSourceBlock {...props.iphone} />}
        {sourceMode === 'search' && (
          <div className="pane-hint">
            <strong>Suche</strong>
            <p>Suchfeld oben verwenden. Ergebnis bleibt als eigene Sicht im Grid.</p>
          </div>
        )}
        {sourceMode === 'selection' && (
          <div className="pane-hint">
            <strong>{formatCount(props.selectionCount)} ausgewählt</strong>
            <p>Die temporäre Auswahl bleibt blau markiert und kann rechts in Sammlungen gezogen werden.</p>
          </div>
        )}
      </div>
      <p className="pane-footer">Links filtern, rechts sortieren.</p>
    </aside>
  );
}
