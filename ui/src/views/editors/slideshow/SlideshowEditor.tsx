// The slideshow editor in the grid's place: the show on the left, the collection's other files on the
// right, a splitter between them. Cards are added, removed and ordered by keys, menu and drag.
import { useEffect, useMemo, useRef } from 'react';
import type { AssetRecord } from '../../../platform/records';
import { isPrimaryModifier, shortcutLabel } from '../../../platform/texts';
import { candidates, isSlideshowAudio, splitterRatio, type CandidateSort } from '../../../model/slideshow';
import type { DropPoint, SlideshowEditorModel } from '../../../state/editors/slideshowEditor';
import { useStore } from '../../main/useStore';
import { SlideshowCardMenu, type CardMenuActions } from './SlideshowCardMenu';
import { SlideshowGrid, splitterWidth } from './SlideshowGrid';
import './slideshow.css';

export type EditorMenuActions = Omit<CardMenuActions, 'open' | 'moveAcross' | 'clearChecks'>;

export interface SlideshowEditorProps {
  assets: readonly AssetRecord[];
  activeIds: readonly number[];
  // While the viewer or the player has the keys, the editor leaves them alone.
  keysPaused: boolean;
  refreshToken: number;
  menuActions: EditorMenuActions;
  // The window model's editor of this show.
  editor: SlideshowEditorModel;
  // The show's images come along as the sequence when the asset is opened from the show.
  onOpen: (asset: AssetRecord, sequence: AssetRecord[] | null) => void;
  onSelectionCountChange: (n: number) => void;
}

const editable = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.tagName === 'INPUT' ||
    target.tagName === 'TEXTAREA' ||
    target.tagName === 'SELECT' ||
    target.isContentEditable);

// What lies under the pointer: a show card and its half, the candidates grid, or nothing of ours.
function dropPointAt(x: number, y: number): DropPoint {
  const el = document.elementFromPoint(x, y);
  const card = el?.closest<HTMLElement>('.slideshow-grid-card[data-side="show"]');
  if (card) {
    const r = card.getBoundingClientRect();
    return { side: 'show', id: Number(card.dataset.slideId), after: x > r.left + r.width / 2 };
  }
  return el?.closest('.slideshow-grid[data-side="available"]') ? { side: 'available' } : null;
}

function Dot() {
  return <small className="slideshow-dot">•</small>;
}

export function SlideshowEditor(p: SlideshowEditorProps) {
  const props = useRef(p);
  props.current = p;
  const { editor } = p;
  const s = useStore(editor.state);
  const byId = useMemo(() => new Map(p.assets.map((a) => [a.id, a])), [p.assets]);
  const show = useMemo(
    () => p.activeIds.map((id) => byId.get(id)).filter((a): a is AssetRecord => !!a),
    [p.activeIds, byId],
  );
  const available = useMemo(
    () => candidates(p.assets, p.activeIds, s.sort, s.descending),
    [p.assets, p.activeIds, s.sort, s.descending],
  );
  const audioCount = show.filter(isSlideshowAudio).length;
  const imageCount = show.length - audioCount;
  const candidateImages = available.filter((a) => !isSlideshowAudio(a)).length;
  const workspace = useRef<HTMLDivElement>(null);

  const checkedCount = s.checked.show.size + s.checked.available.size;
  useEffect(() => props.current.onSelectionCountChange(checkedCount), [checkedCount]);
  useEffect(() => () => props.current.onSelectionCountChange(0), []);

  // A resized window closes the menu, which stood where the window was.
  useEffect(() => {
    const closeMenu = () => editor.closeMenu();
    window.addEventListener('resize', closeMenu);
    return () => window.removeEventListener('resize', closeMenu);
  }, [editor]);

  // Window-wide keys, ahead of the grid's own (the document's capture runs before the window's bubble).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (props.current.keysPaused || editable(e.target) || document.querySelector('[role="dialog"]')) return;
      if (editor.key({ key: e.key, primary: isPrimaryModifier(e), alt: e.altKey })) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [editor]);

  // A pressed card follows the pointer until it is let go.
  const dragging = s.drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) =>
      editor.pointerMove(e.clientX, e.clientY, dropPointAt(e.clientX, e.clientY));
    const up = (e: PointerEvent) => editor.release(dropPointAt(e.clientX, e.clientY));
    const cancel = () => editor.cancelDrag();
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
    };
  }, [dragging, editor]);

  const onSplitter = (e: React.PointerEvent<HTMLDivElement>) => {
    const el = workspace.current;
    if (!el || e.button !== 0) return;
    e.preventDefault();
    const rect = el.getBoundingClientRect();
    const move = (ev: PointerEvent) => editor.setRatio(splitterRatio((ev.clientX - rect.left) / rect.width));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const open = (asset: AssetRecord, fromShow: boolean) =>
    p.onOpen(asset, fromShow && !isSlideshowAudio(asset) ? show.filter((a) => !isSlideshowAudio(a)) : null);
  const moved = s.drag?.moved ? s.drag.id : null;
  const gridProps = (side: 'show' | 'available') => ({
    side,
    current: s.current[side],
    checked: s.checked[side],
    draggedId: moved,
    revealToken: s.activeSide === side ? s.revealToken : 0,
    refreshToken: p.refreshToken,
    onPress: (id: number, x: number, y: number) => editor.press(side, id, x, y),
    onOpen: (asset: AssetRecord) => open(asset, side === 'show'),
    onToggleCheck: (id: number) => editor.toggleCheck(side, id),
    onContextMenu: (asset: AssetRecord, x: number, y: number) =>
      editor.openMenu(asset, side, x, y, { width: window.innerWidth, height: window.innerHeight }),
  });

  return (
    <div
      ref={workspace}
      className={`slideshow-editor${dragging && s.drag?.moved ? ' dragging' : ''}`}
      style={{ gridTemplateColumns: `${s.ratio}fr ${splitterWidth}px ${5 - s.ratio}fr` }}
    >
      <section className={`slideshow-side${s.activeSide === 'show' ? ' active' : ''}`} aria-label="Diaschau">
        <header className="slideshow-side-head">
          <span>
            {`Bilder ${imageCount} `}
            <Dot />
            {` Tondateien ${audioCount} `}
            <Dot />
            {` Auswahl ${candidateImages}`}
          </span>
          {s.saving && <span className="slideshow-saving">Speichern …</span>}
        </header>
        <SlideshowGrid
          {...gridProps('show')}
          items={show}
          numbered
          dropTarget={s.dropTarget}
          emptyText={`Noch nichts in der Show. Kandidaten mit ${shortcutLabel('⌘←')} oder über ihr Menü aufnehmen.`}
        />
      </section>
      <div
        className="slideshow-splitter"
        role="separator"
        aria-orientation="vertical"
        aria-label="Spaltenbreite"
        onPointerDown={onSplitter}
      />
      <section
        className={`slideshow-side${s.activeSide === 'available' ? ' active' : ''}`}
        aria-label="Kandidaten"
      >
        <header className="slideshow-side-head">
          <span>Kandidaten</span>
          <span className="slideshow-sort">
            <select
              title="Sortierung"
              aria-label="Sortierung"
              value={s.sort}
              onChange={(e) => editor.setSort(e.target.value as CandidateSort)}
            >
              <option value="collection">Sammlung</option>
              <option value="name">Name</option>
            </select>
            <button
              type="button"
              title={
                s.descending
                  ? 'Absteigend sortiert – Richtung umkehren'
                  : 'Aufsteigend sortiert – Richtung umkehren'
              }
              onClick={editor.toggleDirection}
            >
              {s.descending ? '▼' : '▲'}
            </button>
          </span>
        </header>
        <SlideshowGrid
          {...gridProps('available')}
          items={available}
          numbered={false}
          dropTarget={null}
          emptyText="Alle Dateien der Sammlung sind in der Show."
        />
      </section>
      {s.menu && (
        <SlideshowCardMenu
          menu={s.menu}
          onClose={editor.closeMenu}
          actions={{
            ...p.menuActions,
            open: (asset) => open(asset, s.menu?.side === 'show'),
            moveAcross: (menu) => {
              const ids = editor.targets(menu.side, menu.asset.id);
              void (menu.side === 'show' ? editor.removeFromShow(ids) : editor.addManyToShow(ids));
            },
            clearChecks: (menu) => editor.clearChecks(menu.side),
          }}
        />
      )}
    </div>
  );
}
