// The folder tree: rows with their watch marks, the folder menu, the inline rename and the folder drag.
import { useEffect, useMemo, useRef, useState, type HTMLAttributes, type PointerEvent } from 'react';
import type { FolderEntry } from '../../platform/commands';
import { folderTreeRows } from '../../model/trees';
import { canDropFolder, renamedFolderName, watchMark } from '../../model/folderOps';
import { ContextMenu, MenuItem, MenuSeparator } from '../grid/ContextMenu';
import type { SourcePaneProps } from './sourcePaneProps';
import { Marker, menuCorner, RenameField, TreeItem } from './treeParts';

const dragThreshold = 6;

interface FolderDrag {
  folder: FolderEntry;
  pointerId: number;
  x: number;
  y: number;
  started: boolean;
  target: FolderEntry | null;
}

export function FolderTree(props: SourcePaneProps & { scroller: React.RefObject<HTMLDivElement | null> }) {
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
              <MenuItem
                label="Audioblenden analysieren"
                dot="silence"
                onSelect={run((f) => folderMenu.analyseAudio(f, 'silence'))}
              />
              <MenuItem
                label="Lautheit analysieren"
                dot="loudness"
                onSelect={run((f) => folderMenu.analyseAudio(f, 'loudness'))}
              />
              {folderMenu.analyseVideos && (
                <MenuItem label="Video analysieren …" dot="video" onSelect={run(folderMenu.analyseVideos)} />
              )}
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
