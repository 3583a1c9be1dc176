// How a file shown by path becomes a URL: through the local media server once its base is known,
// else through the asset protocol.
let mediaBase: string | null = null;

export function setMediaBase(base: string | null): void {
  mediaBase = base;
}

export function getMediaBase(): string | null {
  return mediaBase;
}

export function mediaUrl(path: string, assetUrl: (path: string) => string): string {
  return mediaBase !== null ? mediaBase + encodeURIComponent(path) : assetUrl(path);
}

// Defeats caching of a changed file; the media server ignores the query.
export function cacheBustedMediaUrl(
  path: string,
  assetUrl: (path: string) => string,
  assetId: number,
  modifiedAt: number,
  revision: number,
): string {
  return `${mediaUrl(path, assetUrl)}?asset=${assetId}&modified=${modifiedAt}&revision=${revision}`;
}
