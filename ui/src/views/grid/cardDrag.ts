// Cards dragged out of the grid: one set of pointer handlers on the grid for every card.
import { useRef } from 'react';
import type { AssetGridProps } from './AssetGrid';

// Pointer travel before a press on a card becomes a drag.
export const assetDragThreshold = 7;

interface AssetDrag {
  ids: number[];
  pointerId: number;
  x: number;
  y: number;
  started: boolean;
}

export function useCardDrag(props: AssetGridProps) {
  // Cards drag through one set of handlers on the grid: a primary press on a loaded card (not on its
  // button) drags the selection when the card is in it, else the card alone.
  const drag = useRef<AssetDrag | null>(null);
  const swallowClick = useRef(false);
  const dragEnabled = !!props.onImageDrop;
  const endDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    return d;
  };
  return dragEnabled
    ? {
        onPointerDown: (e: React.PointerEvent<HTMLDivElement>) => {
          if (e.button !== 0) return;
          const target = e.target as HTMLElement;
          if (target.closest('button, input')) return;
          const card = target.closest<HTMLElement>('.asset-card[data-asset-id]');
          if (!card) return;
          const id = Number(card.dataset.assetId);
          drag.current = {
            ids: props.selected.has(id) ? [...props.selected] : [id],
            pointerId: e.pointerId,
            x: e.clientX,
            y: e.clientY,
            started: false,
          };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        },
        onPointerMove: (e: React.PointerEvent<HTMLDivElement>) => {
          const d = drag.current;
          if (!d || d.pointerId !== e.pointerId) return;
          if (!d.started && Math.hypot(e.clientX - d.x, e.clientY - d.y) < assetDragThreshold) return;
          d.started = true;
          // The press began a text selection that would sweep over the page while the cards are dragged.
          window.getSelection()?.removeAllRanges();
          props.onImageDrag?.(d.ids, e.clientX, e.clientY);
        },
        onPointerUp: (e: React.PointerEvent<HTMLDivElement>) => {
          const d = drag.current;
          if (!d || d.pointerId !== e.pointerId) return;
          endDrag(e);
          if (!d.started) return;
          // The click that ends a drag must not focus or select the card it started on.
          swallowClick.current = true;
          setTimeout(() => (swallowClick.current = false), 0);
          props.onImageDrop?.(d.ids, e.clientX, e.clientY);
        },
        onPointerCancel: (e: React.PointerEvent<HTMLDivElement>) => {
          if (drag.current?.pointerId !== e.pointerId) return;
          if (endDrag(e)?.started) props.onImageDragCancel?.();
        },
        onContextMenuCapture: () => {
          // A right-click abandons a pending drag.
          const d = drag.current;
          drag.current = null;
          if (d?.started) props.onImageDragCancel?.();
        },
        onClickCapture: (e: React.MouseEvent<HTMLDivElement>) => {
          if (!swallowClick.current) return;
          e.stopPropagation();
          e.preventDefault();
        },
      }
    : {};
}
