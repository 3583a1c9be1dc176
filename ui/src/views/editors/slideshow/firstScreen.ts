// The pictures of the editor's first screen, asked for as soon as the show is read, before the editor
// is drawn: the back end answers them while the page lays the editor out, and the cards take those
// answers instead of asking once they are drawn.
import type { AssetRecord } from '../../../platform/records';
import { iphoneItemId } from '../../../model/iphone';
import { candidates, isSlideshowAudio } from '../../../model/slideshow';
import type { GridPictures } from '../../../state/browse/gridPictures';
import type { SlideshowData } from '../../../state/editors/slideshow';
import { openingLayout } from '../../../state/editors/slideshowEditor';
import { thumbnailCache } from '../../../state/browse/gridPictures';
import { sideHeadMinHeight, slideCardHeight, slideCardWidth, splitterWidth } from './SlideshowGrid';

// The cards on the first screen of both sides, row by row across the two (the back end answers in the
// order asked), for an editor opening in a box of `width` × `height`. The grids are at most as high as
// the box less the smallest header, so no card on screen is missed.
export function firstScreenCards(
  box: { width: number; height: number },
  show: readonly AssetRecord[],
  available: readonly AssetRecord[],
): AssetRecord[] {
  const fifths = Math.max(0, box.width - splitterWidth) / 5;
  const rows = Math.max(0, Math.ceil((box.height - sideHeadMinHeight) / slideCardHeight));
  const sides = [
    { items: show, columns: Math.max(1, Math.floor((fifths * openingLayout.ratio) / slideCardWidth)) },
    {
      items: available,
      columns: Math.max(1, Math.floor((fifths * (5 - openingLayout.ratio)) / slideCardWidth)),
    },
  ];
  const out: AssetRecord[] = [];
  for (let row = 0; row < rows; row++)
    for (const { items, columns } of sides) out.push(...items.slice(row * columns, (row + 1) * columns));
  return out;
}

// Asks for the first screen's thumbnails that are neither cached nor drawn as audio; each answer goes
// to the grid's cache, where a card drawn after it finds it.
export function askFirstScreen(
  pictures: GridPictures,
  box: { width: number; height: number },
  data: SlideshowData,
) {
  if (pictures.unavailable()) return;
  const byId = new Map(data.assets.map((a) => [a.id, a]));
  const show = data.activeIds.map((id) => byId.get(id)).filter((a): a is AssetRecord => !!a);
  const available = candidates(data.assets, data.activeIds, openingLayout.sort, openingLayout.descending);
  for (const asset of firstScreenCards(box, show, available)) {
    const id = asset.id;
    if (isSlideshowAudio(asset) || iphoneItemId(asset.path) !== null || thumbnailCache.has(id)) continue;
    pictures.ahead(id).then(
      (value) => thumbnailCache.set(id, value),
      // A failure is the card's to report: it took this answer or asks again.
      () => undefined,
    );
  }
}
