// The page-wide thumbnail cache (the 600 most recently stored entries) and the queue that runs at most
// 12 requests at once; a queued request whose card left the screen is dropped when its turn comes.
export const thumbnailCacheSize = 600;
export const thumbnailConcurrency = 12;
export const notVisible = 'Vorschau nicht mehr sichtbar';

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

interface Job {
  stillShown: () => boolean;
  run: () => Promise<Thumb>;
  resolve: (v: Thumb) => void;
  reject: (e: unknown) => void;
}

export class ThumbnailQueue {
  private waiting: Job[] = [];
  private active = 0;
  private peak = 0;
  constructor(private readonly concurrency = thumbnailConcurrency) {}

  request(run: () => Promise<Thumb>, stillShown: () => boolean): Promise<Thumb> {
    return new Promise((resolve, reject) => {
      this.waiting.push({ run, stillShown, resolve, reject });
      this.pump();
    });
  }

  get running(): number {
    return this.active;
  }
  get maxRunning(): number {
    return this.peak;
  }

  private pump(): void {
    while (this.active < this.concurrency && this.waiting.length > 0) {
      const job = this.waiting.shift()!;
      if (!job.stillShown()) {
        job.reject(notVisible);
        continue;
      }
      this.active++;
      this.peak = Math.max(this.peak, this.active);
      job
        .run()
        .then(job.resolve, job.reject)
        .finally(() => {
          this.active--;
          this.pump();
        });
    }
  }
}

export const thumbnailCache = new ThumbnailCache();
// iPhone previews by device item id: the grid's ids of device items are positions, which move.
export const iphoneThumbnailCache = new ThumbnailCache<string>();
export const thumbnailQueue = new ThumbnailQueue();
