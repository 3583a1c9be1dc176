// The two side panes and the dividers between them and the grid.
import { useRef, useState } from 'react';
import appIcon from '../../assets/app-icon.png';
import type { MainWindow } from '../../state/mainWindow';
import { ContextMenu, MenuItem } from '../grid/ContextMenu';
import { CollectionTree } from '../panes/CollectionTree';
import { moveInTree } from '../panes/treeParts';

export function PaneTitle({
  title,
  version,
  subtitle,
}: {
  title: string;
  version?: string;
  subtitle: string;
}) {
  return (
    <div className="pane-title">
      <img src={appIcon} alt="" width={32} height={32} className="app-mark" />
      <div className="pane-title-text">
        <strong>
          {title}
          {version && <small className="app-version"> v{version}</small>}
        </strong>
        <span title={subtitle}>{subtitle}</span>
      </div>
    </div>
  );
}

// The "Sammlungen" tab of the target pane: the catalogue's name and its collection tree.
export function CollectionsTab({ catalogName, w }: { catalogName: string; w: MainWindow }) {
  const pane = useRef<HTMLDivElement>(null);
  return (
    <div ref={pane} className="collections-tab" onKeyDown={(e) => moveInTree(e, pane.current)}>
      <PaneTitle title="Katalog" subtitle={catalogName} />
      <CollectionTree w={w} />
    </div>
  );
}

export function Divider(props: {
  pane: 'source' | 'target';
  onDrag: (dx: number, start: number) => void;
  onDragStart: () => number;
  onKey: (delta: number) => void;
  onReset: () => void;
}) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [drag, setDrag] = useState<{ x: number; start: number } | null>(null);
  const label =
    props.pane === 'source' ? 'Trenner zwischen Source und Grid' : 'Trenner zwischen Grid und Target';
  return (
    <>
      <div
        className="pane-divider"
        role="separator"
        aria-orientation="vertical"
        aria-label={label}
        title="Verschieben · Rechtsklick: Standard"
        tabIndex={0}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          setMenu(null);
          e.currentTarget.setPointerCapture?.(e.pointerId);
          setDrag({ x: e.clientX, start: props.onDragStart() });
        }}
        onPointerMove={(e) => drag && props.onDrag(e.clientX - drag.x, drag.start)}
        onPointerUp={() => setDrag(null)}
        onPointerCancel={() => setDrag(null)}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
          e.preventDefault();
          const right = e.key === 'ArrowRight' ? 10 : -10;
          props.onKey(props.pane === 'source' ? right : -right);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({
            x: Math.max(8, Math.min(e.clientX, window.innerWidth - 160)),
            y: Math.max(8, Math.min(e.clientY, window.innerHeight - 42)),
          });
        }}
      />
      {menu && (
        <>
          <div className="divider-menu-backdrop" onPointerDown={() => setMenu(null)} />
          <ContextMenu x={menu.x} y={menu.y} label={label} onClose={() => setMenu(null)}>
            <MenuItem
              label="Standard"
              onSelect={() => {
                setMenu(null);
                props.onReset();
              }}
            />
          </ContextMenu>
        </>
      )}
    </>
  );
}
