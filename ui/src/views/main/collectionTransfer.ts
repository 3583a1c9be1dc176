// The menu events of the collection and slideshow exports and imports, handed to their state actions.
import { useEffect, useRef } from 'react';
import type { Platform } from '../../platform/platform';
import {
  exportSelectedCollection,
  exportSelectedSlideshow,
  importCollection,
  importSlideshow,
  type CollectionTransferDeps,
} from '../../state/collectionTransfer';

export function useCollectionTransfer(platform: Platform, deps: CollectionTransferDeps) {
  // The handlers read the latest deps through the ref.
  const d = useRef(deps);
  d.current = deps;
  useEffect(() => {
    const offs = [
      platform.listen('export-collection', () => void exportSelectedCollection(d.current)),
      platform.listen('import-collection', () => void importCollection(d.current)),
      platform.listen('export-collection-slideshow', () => void exportSelectedSlideshow(d.current)),
      platform.listen('import-slideshow', () => void importSlideshow(d.current)),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()));
  }, [platform]);
}
