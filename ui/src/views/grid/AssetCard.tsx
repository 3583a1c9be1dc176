// One card of the grid: its thumbnail, name, details, marks and selection button.
import { memo } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { mediaKind } from '../../model/mediaKinds';
import { audioTagLabel, cardDate, detailLine, folderLabel } from './cards';
import { GridThumbnail } from './GridThumbnail';
import type { HoverTarget } from './GridHoverInfo';
import type { AssetGridProps } from './AssetGrid';
import { isPrimaryModifier } from '../../platform/texts';

// The card inside the grid that holds the keyboard focus, if one does.
export function focusedCard(grid: HTMLElement | null): HTMLElement | null {
  const active = document.activeElement;
  return grid &&
    active instanceof HTMLElement &&
    active.classList.contains('asset-card') &&
    grid.contains(active)
    ? active
    : null;
}

// Where the card of a row and column sits.
export function cardStyle(
  row: number,
  column: number,
  columns: number,
  rowHeight: number,
): React.CSSProperties {
  return {
    top: row * rowHeight,
    left: `${(100 / columns) * column}%`,
    width: `${100 / columns}%`,
    height: rowHeight,
  };
}

export interface CardActions {
  onSelect: AssetGridProps['onSelect'];
  onFocusCard: (index: number) => void;
  onClickCard: (asset: AssetRecord, index: number) => void;
  onOpen: AssetGridProps['onOpen'];
  onKeyboardSelect: AssetGridProps['onKeyboardSelect'];
  onContextMenu: AssetGridProps['onContextMenu'];
  onHover: (target: HoverTarget, modifierHeld: boolean) => void;
  onLeave: (card: HTMLElement) => void;
  onPlay: (asset: AssetRecord, index: number) => void;
}

interface CardProps {
  asset: AssetRecord;
  index: number;
  row: number;
  column: number;
  columns: number;
  rowHeight: number;
  selected: boolean;
  focused: boolean;
  missing: boolean;
  panoramaSource: boolean;
  // Where dragged cards would land: before or after this one.
  reorder?: 'before' | 'after' | null;
  highlighted: string | null;
  list: boolean;
  tagLabel: boolean;
  refreshToken: number;
  generating: boolean;
  // Audio files of the catalogue play in the window's player; `playing` while this one plays.
  playable?: boolean;
  playing?: boolean;
  unplayable?: boolean;
  actions: CardActions;
}

export const AssetCard = memo(function AssetCard(p: CardProps) {
  const { asset, index, actions } = p;
  const kind = mediaKind(asset.extension);
  const audioPlays = !!p.playable && kind === 'audio';
  const name = p.list && p.tagLabel && kind === 'audio' ? audioTagLabel(asset) : asset.filename;
  const classes = [
    'asset-card',
    p.panoramaSource && 'panorama-source',
    p.selected && 'selected',
    p.focused && 'focused',
    p.highlighted && 'highlighted',
    p.missing && 'missing',
    p.reorder && `reorder-${p.reorder}`,
    p.unplayable && 'unplayable',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={classes}
      style={cardStyle(p.row, p.column, p.columns, p.rowHeight)}
      role="gridcell"
      tabIndex={0}
      aria-selected={p.selected}
      data-index={index}
      data-asset-id={asset.id}
      onPointerEnter={(e) =>
        !p.list /* the hover box is grid-mode only */ &&
        actions.onHover({ asset, card: e.currentTarget }, isPrimaryModifier(e))
      }
      onPointerLeave={(e) => actions.onLeave(e.currentTarget)}
      onClick={() => actions.onClickCard(asset, index)}
      onDoubleClick={() => actions.onOpen(asset, index)}
      onKeyDown={(e) => {
        // Keys on the card's own button stay the button's.
        if (e.target !== e.currentTarget || e.metaKey || e.ctrlKey || e.altKey) return;
        if (e.key === 'Enter') actions.onOpen(asset, index);
        else if (e.key === ' ' && audioPlays) actions.onPlay(asset, index);
        else if (e.key === ' ') actions.onKeyboardSelect(index);
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        actions.onFocusCard(index);
        actions.onContextMenu(asset, index, e.clientX, e.clientY);
      }}
    >
      <button
        type="button"
        className="selection-toggle"
        title={p.selected ? 'Aus Auswahl entfernen' : 'Zur Auswahl hinzufügen'}
        aria-label={p.selected ? `${asset.filename} aus Auswahl entfernen` : `${asset.filename} auswählen`}
        onClick={(e) => {
          e.stopPropagation();
          actions.onSelect(asset.id, index, e.shiftKey ? 'range' : 'toggle');
        }}
      >
        {p.selected ? '↘' : ''}
      </button>
      <div className="thumb-frame">
        <GridThumbnail asset={asset} index={index} refreshToken={p.refreshToken} generating={p.generating} />
        {audioPlays && (
          <button
            type="button"
            className={`card-play${p.playing ? ' playing' : ''}`}
            title={p.playing ? 'Anhalten' : 'Abspielen'}
            aria-label={`${asset.filename} ${p.playing ? 'anhalten' : 'abspielen'}`}
            onClick={(e) => {
              e.stopPropagation();
              actions.onPlay(asset, index);
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            {p.playing ? '❚❚' : '▶'}
          </button>
        )}
      </div>
      <div className="card-name" title={asset.path}>
        {name}
      </div>
      {asset.rating > 0 && (
        <div className="card-rating" aria-label={`${asset.rating} von 5 Sternen`}>
          {'★'.repeat(asset.rating)}
        </div>
      )}
      <div className="card-detail">{detailLine(asset)}</div>
      {p.list && <div className="card-folder">{folderLabel(asset)}</div>}
      {p.list && <div className="card-date">{cardDate(asset)}</div>}
      {p.highlighted && <span className="filter-marker" title={p.highlighted} />}
      {p.unplayable && (
        <span className="unplayable-mark" title="Diese Audiodatei kann nicht wiedergegeben werden.">
          ⊘
        </span>
      )}
      {asset.iphone_downloaded && (
        <span className="downloaded-mark" title="Bereits über Lumora geladen">
          ✓
        </span>
      )}
    </div>
  );
});
