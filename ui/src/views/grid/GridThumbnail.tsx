import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { mediaKind } from '../../model/mediaKinds';
import { thumbnailQueue, type RequestBatch } from './thumbnails';
import { iphoneItemId } from '../../model/iphone';
import {
  iphoneThumbnailCache,
  thumbnailCache,
  type GridPictures,
  type Thumb,
} from '../../state/browse/gridPictures';

// Retry delay of a missing thumbnail while a thumbnail job may still write it.
const generatingRetryMs = 1200;

// The grid's batch that orders the requests of a commit (screen first); without one a request goes
// to the queue at once.
export const ThumbnailBatch = createContext<RequestBatch | null>(null);

// Where the cards of the grid get their pictures.
export const ThumbnailSource = createContext<GridPictures | null>(null);
const usePictures = () => useContext(ThumbnailSource)!;

const nothingToSettle = () => undefined;

// Hands a request to the batch and answers the function that tells it the card's picture is shown
// (or will not come); calling it again does nothing.
function useEnqueue(index: number): (start: (urgent: boolean) => void) => () => void {
  const batch = useContext(ThumbnailBatch);
  return (start) => {
    if (batch) return batch.add(index, start);
    start(false);
    return nothingToSettle;
  };
}

interface ThumbnailProps {
  asset: AssetRecord;
  index: number;
  refreshToken: number;
  generating: boolean;
  // A grid that draws only the cards in view loads their pictures at once.
  eager?: boolean;
}

export function GridThumbnail(props: ThumbnailProps) {
  const { asset, index } = props;
  const itemId = iphoneItemId(asset.path);
  return itemId !== null ? (
    <IPhoneThumbnail asset={asset} index={index} itemId={itemId} />
  ) : (
    <CatalogThumbnail {...props} />
  );
}

// The device's own preview, asked once per item while the page lives.
function IPhoneThumbnail({ asset, index, itemId }: { asset: AssetRecord; index: number; itemId: string }) {
  const pictures = usePictures();
  const enqueue = useEnqueue(index);
  const [thumb, setThumb] = useState<Thumb | undefined>(() => iphoneThumbnailCache.get(itemId));
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useLayoutEffect(() => {
    const cached = iphoneThumbnailCache.get(itemId);
    setThumb(cached);
    if (cached !== undefined) return;
    let current = true;
    const settle = enqueue((urgent) =>
      thumbnailQueue
        .request(
          () => pictures.device(itemId),
          () => mounted.current && current,
          urgent,
        )
        .then(
          (value) => {
            iphoneThumbnailCache.set(itemId, value);
            if (current) setThumb(value);
          },
          () => current && setThumb(null),
        )
        .finally(() => settle()),
    );
    return () => {
      current = false;
      settle();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the item id names the picture; a new record of the same item loads nothing again
  }, [pictures, itemId]);
  return <ThumbImage asset={asset} thumb={thumb} />;
}

function CatalogThumbnail({ asset, index, refreshToken, generating, eager }: ThumbnailProps) {
  const pictures = usePictures();
  const enqueue = useEnqueue(index);
  const [thumb, setThumb] = useState<Thumb | undefined>(() => thumbnailCache.get(asset.id));
  const [retry, setRetry] = useState(0);
  const mounted = useRef(true);
  const lastRefresh = useRef(refreshToken);
  const shownId = useRef(asset.id);
  // The image address shown now, and the batch's callback waiting for the next one to load.
  const shownThumb = useRef<Thumb | undefined>(thumb);
  const pictureShown = useRef<(() => void) | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A layout effect: the request goes out in the commit that shows the card, not after the next paint.
  useLayoutEffect(() => {
    if (lastRefresh.current !== refreshToken) {
      lastRefresh.current = refreshToken;
      thumbnailCache.invalidate([asset.id]);
    }
    const id = asset.id;
    if (pictures.unavailable()) {
      setThumb(null);
      return;
    }
    const cached = thumbnailCache.get(id);
    if (cached !== undefined && (cached !== null || !generating)) {
      setThumb(cached);
      shownId.current = id;
      return;
    }
    // While a job runs, a thumbnail not there yet is still to come: the card waits for it.
    if (shownId.current !== id || (generating && shownThumb.current === null)) setThumb(undefined);
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A picture counts as shown once its image has loaded (or failed to); nothing-available at once.
    const settle = enqueue((urgent) =>
      thumbnailQueue
        .request(
          () => pictures.catalog(id),
          () => mounted.current && current,
          urgent,
        )
        .then(
          (value) => {
            if (!current) return;
            if (value === null && generating) {
              settle();
              timer = setTimeout(() => current && setRetry((n) => n + 1), generatingRetryMs);
              return;
            }
            thumbnailCache.set(id, value);
            shownId.current = id;
            if (value === null || value === shownThumb.current) settle();
            else pictureShown.current = settle;
            setThumb(value);
          },
          (error) => {
            pictures.failed(error);
            if (current) setThumb(null);
            settle();
          },
        ),
    );
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
      settle();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the asset id names the picture; a new record of the same asset loads nothing again
  }, [pictures, asset.id, refreshToken, generating, retry]);

  shownThumb.current = thumb;
  const onPicture = useCallback(() => {
    const settle = pictureShown.current;
    pictureShown.current = null;
    settle?.();
  }, []);
  return <ThumbImage asset={asset} thumb={thumb} onPicture={onPicture} eager={eager} />;
}

function ThumbImage({
  asset,
  thumb,
  onPicture,
  eager = false,
}: {
  asset: AssetRecord;
  thumb: Thumb | undefined;
  onPicture?: () => void;
  eager?: boolean;
}) {
  if (thumb === undefined) return <div className="thumb thumb-pending" aria-hidden="true" />;
  if (thumb === null) {
    return mediaKind(asset.extension) === 'audio' ? (
      <div className="thumb thumb-none thumb-audio">
        <span aria-hidden="true">♫</span>
        <small>Audio</small>
      </div>
    ) : (
      <div className="thumb thumb-none">Keine Vorschau</div>
    );
  }
  // Decoded off the page's thread: a screen of cards arriving together does not hold up the frame.
  return (
    <img
      className="thumb"
      src={thumb}
      alt=""
      loading={eager ? 'eager' : 'lazy'}
      decoding="async"
      draggable={false}
      onLoad={onPicture}
      onError={onPicture}
    />
  );
}
