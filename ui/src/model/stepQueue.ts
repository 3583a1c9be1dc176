// Frame-step requests run one at a time; a generation counter drops answers that a cancel or a manual
// seek made stale.
export interface StepRequestQueueOptions<R> {
  read: () => number;
  next: (position: number, request: R) => Promise<number>;
  apply: (position: number) => void;
  error: (error: unknown) => void;
}

export const stepQueueLimit = 32;

export class StepRequestQueue<R> {
  private pending: R[] = [];
  private generation = 0;
  private running = false;
  constructor(private readonly options: StepRequestQueueOptions<R>) {}

  request(r: R): void {
    if (this.pending.length < stepQueueLimit) this.pending.push(r);
    void this.drain();
  }

  cancel(): void {
    this.generation++;
    this.pending = [];
  }

  release(): void {
    this.pending = [];
  }

  get size(): number {
    return this.pending.length;
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.pending.length > 0) {
        const r = this.pending.shift()!;
        const generation = this.generation;
        const p = this.options.read();
        let q: number;
        try {
          q = await this.options.next(p, r);
        } catch (error) {
          if (generation === this.generation) {
            this.pending = [];
            this.options.error(error);
          }
          continue;
        }
        if (generation !== this.generation) continue;
        // Someone moved the media meanwhile: the queued steps no longer start from where they meant to.
        if (Math.abs(this.options.read() - p) > 0.002) this.cancel();
        else this.options.apply(q + 0.0001);
      }
    } finally {
      this.running = false;
    }
  }
}
