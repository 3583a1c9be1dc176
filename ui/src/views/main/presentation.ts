// The presentation revision: it grows whenever the list shown, the asset in the viewer or the
// selection changes, so a long action can tell that the user moved on while it ran.
import { useCallback, useMemo, useRef } from 'react';

export function presentationKey(
  scopeKey: string,
  viewerAssetId: number | null,
  selection: Iterable<number>,
): string {
  return `${scopeKey}|viewer:${viewerAssetId ?? 'none'}|selection:${[...selection].join(',')}`;
}

export function usePresentationRevision(
  scopeKey: string,
  viewerAssetId: number | null,
  selection: ReadonlySet<number>,
) {
  const key = useMemo(
    () => presentationKey(scopeKey, viewerAssetId, selection),
    [scopeKey, viewerAssetId, selection],
  );
  // Compared while rendering, so the revision a render hands out already counts its own key.
  const seen = useRef({ key, revision: 0 });
  if (seen.current.key !== key) seen.current = { key, revision: seen.current.revision + 1 };
  // The revision now, for an action that started under an older one.
  const current = useCallback(() => seen.current.revision, []);
  return { revision: seen.current.revision, current };
}
