// Where the grid's cards get their pictures: the catalogue's thumbnails and the iPhone's own previews.
// A back end without the thumbnail command is noticed once; from then on the cards ask nothing.
import type { BackendApi } from '../../platform/backendApi';
import { isCommandNotFound } from '../../model/errors';
import { orientedJpegDataUrl } from '../../model/jpegOrientation';

export const iphoneGridThumbnailSize = 560;

// The page-wide thumbnail caches: the 600 most recently stored entries each.
export const thumbnailCacheSize = 600;

// A data URL, or null for "nothing available".
export type Thumb = string | null;

export class ThumbnailCache<K = number> {
  private entries = new Map<K, Thumb>();
  constructor(private readonly capacity = thumbnailCacheSize) {}

  has(id: K): boolean {
    return this.entries.has(id);
  }
  get(id: K): Thumb | undefined {
    return this.entries.get(id);
  }
  set(id: K, value: Thumb): void {
    this.entries.delete(id);
    this.entries.set(id, value);
    while (this.entries.size > this.capacity) this.entries.delete(this.entries.keys().next().value as K);
  }
  invalidate(ids?: Iterable<K>): void {
    if (!ids) this.entries.clear();
    else for (const id of ids) this.entries.delete(id);
  }
  get size(): number {
    return this.entries.size;
  }
}

export const thumbnailCache = new ThumbnailCache();
// iPhone previews by device item id: the grid's ids of device items are positions, which move.
export const iphoneThumbnailCache = new ThumbnailCache<string>();
// Drops the catalogue's thumbnails of these ids, or every one, so that their cards ask again.
export const dropCachedThumbnails = (ids?: readonly number[]) => thumbnailCache.invalidate(ids);

export interface GridPictures {
  // The thumbnail's image address, or null while none is made.
  catalog(id: number): Promise<string | null>;
  // Asks for a thumbnail before its card is drawn; the card's own `catalog` call while the answer is on
  // the way takes that answer instead of asking again.
  ahead(id: number): Promise<string | null>;
  // The device's preview of an item, turned upright; null when it has none.
  device(itemId: string): Promise<string | null>;
  // Told of a failed thumbnail; notes a back end that has no thumbnails at all.
  failed(error: unknown): void;
  // True once the back end answered that it has no thumbnails at all.
  unavailable(): boolean;
}

export function createGridPictures(api: BackendApi): GridPictures {
  let missing = false;
  const early = new Map<number, Promise<string | null>>();
  const ask = (id: number) => api.thumbnail(id) as Promise<string | null>;
  return {
    catalog(id) {
      const answer = early.get(id);
      if (!answer) return ask(id);
      early.delete(id);
      return answer;
    },
    ahead(id) {
      const known = early.get(id);
      if (known) return known;
      const answer = ask(id);
      early.set(id, answer);
      // Kept only while on the way: an answer nobody took is the asker's to keep.
      const drop = () => {
        if (early.get(id) === answer) early.delete(id);
      };
      answer.then(drop, drop);
      return answer;
    },
    async device(itemId) {
      const data = await api.iphoneThumbnail(itemId, iphoneGridThumbnailSize, iphoneGridThumbnailSize);
      return typeof data === 'string' && data ? orientedJpegDataUrl(data) : null;
    },
    failed(error) {
      if (isCommandNotFound(error, 'thumbnail_data')) missing = true;
    },
    unavailable: () => missing,
  };
}
