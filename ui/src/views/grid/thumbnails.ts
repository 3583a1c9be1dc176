// The queue that runs at most 12 thumbnail requests at once (urgent ones aside); a queued request
// whose card left the screen is dropped when its turn comes. The caches are the window model's
// (state/gridPictures).
import type { Thumb } from '../../state/browse/gridPictures';

export const thumbnailConcurrency = 12;
export const notVisible = 'Vorschau nicht mehr sichtbar';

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

  // An urgent request goes out at once, beside the running ones: the few pictures of a screen that
  // is drawn for the first time, which the back end's command thread then answers back to back.
  request(run: () => Promise<Thumb>, stillShown: () => boolean, urgent = false): Promise<Thumb> {
    return new Promise((resolve, reject) => {
      const job = { run, stillShown, resolve, reject };
      if (urgent) this.start(job);
      else {
        this.waiting.push(job);
        this.pump();
      }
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
      this.start(job);
    }
  }

  private start(job: Job): void {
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

export const thumbnailQueue = new ThumbnailQueue();

// The thumbnail requests of one commit of the grid, handed to the queue together once the commit is
// done: the rows on screen first, then the overscan rows by their distance from the screen (below
// before above at the same distance). Cards are rendered top to bottom, and in that order the three
// rows above the screen would take the first twelve places of the queue.
//
// The overscan requests wait until every picture on screen is shown: their answers and pictures would
// otherwise take the page's thread while the ones in view still arrive. A card says when its picture
// is shown (or will not come) through the function `add` answers; should one never say so, the held
// requests go after `holdLimitMs` all the same.
interface BatchEntry {
  index: number;
  start: (urgent: boolean) => void;
  settled: boolean;
}

export class RequestBatch {
  private pending: BatchEntry[] = [];
  private held: BatchEntry[] = [];
  // Requests of cards on screen whose picture is not shown yet.
  private open = new Set<BatchEntry>();
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private screenShown: (() => void)[] = [];
  constructor(
    private readonly rank: (index: number) => number,
    private readonly holdLimitMs = 1000,
    // The cards on screen ask all at once rather than through the queue's places.
    private readonly screenAtOnce = false,
  ) {}

  add(index: number, start: (urgent: boolean) => void): () => void {
    if (this.pending.length === 0) queueMicrotask(() => this.flush());
    const entry: BatchEntry = { index, start, settled: false };
    this.pending.push(entry);
    return () => this.settle(entry);
  }

  // Calls `done` once every picture on screen asked for so far is shown, at once when none is
  // outstanding, and after `holdLimitMs` at the latest.
  whenScreenShown(done: () => void): void {
    let called = false;
    const once = () => {
      if (called) return;
      called = true;
      clearTimeout(timer);
      done();
    };
    const timer = setTimeout(once, this.holdLimitMs);
    // After the flush of requests added in the same task.
    queueMicrotask(() => {
      if (this.open.size === 0 && this.pending.length === 0) once();
      else this.screenShown.push(once);
    });
  }

  private flush(): void {
    const batch = this.pending;
    this.pending = [];
    this.run(batch);
  }

  private run(entries: BatchEntry[]): void {
    entries
      .filter((entry) => !entry.settled)
      .map((entry, order) => ({ entry, order, rank: this.rank(entry.index) }))
      .sort((a, b) => a.rank - b.rank || a.order - b.order)
      .forEach(({ entry, rank }) => {
        if (rank === 0) {
          this.open.add(entry);
          entry.start(this.screenAtOnce);
        } else if (this.open.size > 0) {
          this.held.push(entry);
        } else {
          entry.start(false);
        }
      });
    if (this.open.size === 0) this.tellScreenShown();
    if (this.held.length > 0 && this.holdTimer === null) {
      this.holdTimer = setTimeout(() => {
        this.holdTimer = null;
        this.open.clear();
        this.release();
      }, this.holdLimitMs);
    }
  }

  private settle(entry: BatchEntry): void {
    if (entry.settled) return;
    entry.settled = true;
    if (this.open.delete(entry) && this.open.size === 0) this.release();
  }

  private tellScreenShown(): void {
    const waiting = this.screenShown;
    this.screenShown = [];
    waiting.forEach((done) => done());
  }

  private release(): void {
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
    this.tellScreenShown();
    const held = this.held;
    this.held = [];
    this.run(held);
  }
}

// 0 for a card on a row in [first, last], else twice its distance in rows, one less below.
export function viewRank(index: number, columns: number, first: number, last: number): number {
  const row = Math.floor(index / columns);
  if (row < first) return 2 * (first - row);
  if (row > last) return 2 * (row - last) - 1;
  return 0;
}
