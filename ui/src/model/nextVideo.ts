// The next video of a listed scope in one direction, reading the list in pages of at most 128.
const videoExtensions = new Set(['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'mts', 'm2ts']);

export type PageLister = (offset: number, limit: number) => Promise<{ extension: string }[]>;

export async function findNextVideoIndex(
  index: number,
  count: number,
  direction: 1 | -1,
  list: PageLister,
): Promise<number | null> {
  let i = index + direction;
  while (i >= 0 && i < count) {
    if (direction > 0) {
      const limit = Math.min(128, count - i);
      const page = await list(i, limit);
      const hit = page.findIndex((a) => videoExtensions.has(a.extension.toLowerCase()));
      if (hit >= 0) return i + hit;
      if (page.length === 0) return null;
      i += limit;
    } else {
      const offset = Math.max(0, i - 127);
      const page = await list(offset, i - offset + 1);
      for (let k = page.length - 1; k >= 0; k--)
        if (videoExtensions.has(page[k].extension.toLowerCase())) return offset + k;
      i = offset - 1;
    }
  }
  return null;
}
