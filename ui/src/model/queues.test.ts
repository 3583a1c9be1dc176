import { describe, expect, test, vi } from 'vitest';
import { RequestBatch, ThumbnailCache, ThumbnailQueue, notVisible } from '../grid/thumbnails';
import { findNextVideoIndex } from './nextVideo';
import { StepRequestQueue } from './stepQueue';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('frame-step queue', () => {
  function setup() {
    let position = 0;
    const answers: ((v: number) => void)[] = [];
    const applied: number[] = [];
    const errors: unknown[] = [];
    const q = new StepRequestQueue<number>({
      read: () => position,
      next: () => new Promise<number>((resolve) => answers.push(resolve)),
      apply: (p) => {
        applied.push(p);
        position = p;
      },
      error: (e) => errors.push(e),
    });
    return { q, answers, applied, errors, seek: (p: number) => (position = p) };
  }

  test('runs one step at a time and drops the 33rd request while 32 are pending', async () => {
    const { q, answers, applied } = setup();
    for (let i = 0; i < 40; i++) q.request(i);
    // The first request is running, so 32 wait behind it.
    expect(answers).toHaveLength(1);
    expect(q.size).toBe(32);
    for (let step = 1; step <= 33; step++) {
      answers[step - 1](step);
      await tick();
    }
    expect(applied).toHaveLength(33);
    expect(applied[0]).toBeCloseTo(1.0001, 6);
    expect(answers).toHaveLength(33);
  });

  test('a manual seek during a step cancels it and every pending step', async () => {
    const { q, answers, applied, seek } = setup();
    q.request(1);
    q.request(2);
    seek(5);
    answers[0](1);
    await tick();
    expect(applied).toEqual([]);
    expect(q.size).toBe(0);
  });

  test('a cancel makes the running answer stale; a failure empties the queue and is reported once', async () => {
    const { q, answers, applied, errors } = setup();
    q.request(1);
    q.cancel();
    answers[0](9);
    await tick();
    expect(applied).toEqual([]);
    const failing = new StepRequestQueue<number>({
      read: () => 0,
      next: () => Promise.reject('kaputt'),
      apply: () => undefined,
      error: (e) => errors.push(e),
    });
    failing.request(1);
    failing.request(2);
    await tick();
    expect(errors).toEqual(['kaputt']);
    expect(failing.size).toBe(0);
  });
});

describe('next video', () => {
  const list = (exts: string[]) => {
    const fn = vi.fn(async (offset: number, limit: number) =>
      exts.slice(offset, offset + limit).map((extension) => ({ extension })),
    );
    return fn;
  };

  test('at index 0 going backward there is nothing and no request', async () => {
    const fn = list(['mp4']);
    expect(await findNextVideoIndex(0, 1, -1, fn)).toBeNull();
    expect(fn).not.toHaveBeenCalled();
  });

  test('a scope of 300 is searched in pages of at most 128, in both directions', async () => {
    const exts = Array.from({ length: 300 }, (_, i) => (i === 290 || i === 5 ? 'MOV' : 'jpg'));
    const fwd = list(exts);
    expect(await findNextVideoIndex(10, 300, 1, fwd)).toBe(290);
    expect(fwd.mock.calls).toEqual([
      [11, 128],
      [139, 128],
      [267, 33],
    ]);
    const back = list(exts);
    expect(await findNextVideoIndex(289, 300, -1, back)).toBe(5);
    expect(back.mock.calls).toEqual([
      [161, 128],
      [33, 128],
      [0, 33],
    ]);
    expect(await findNextVideoIndex(290, 300, 1, list(exts))).toBeNull();
  });
});

describe('thumbnails', () => {
  test('the cache keeps the 600 most recently stored entries', () => {
    const c = new ThumbnailCache();
    for (let id = 0; id < 601; id++) c.set(id, `t${id}`);
    expect(c.size).toBe(600);
    expect(c.has(0)).toBe(false);
    c.set(1, 'neu');
    c.set(601, 'x');
    expect(c.has(1)).toBe(true);
    expect(c.has(2)).toBe(false);
    c.invalidate([1]);
    expect(c.has(1)).toBe(false);
    c.invalidate();
    expect(c.size).toBe(0);
  });

  test('at most 12 run at once; a request whose card left is dropped when its turn comes', async () => {
    const q = new ThumbnailQueue();
    const finish: (() => void)[] = [];
    const run = () => new Promise<string>((resolve) => finish.push(() => resolve('data:')));
    const shown = Array.from({ length: 20 }, () => true);
    const results = shown.map((_, i) => q.request(run, () => shown[i]).catch((e) => e));
    expect(q.running).toBe(12);
    shown[12] = false;
    finish.splice(0, 12).forEach((f) => f());
    await tick();
    expect(await results[12]).toBe(notVisible);
    expect(q.running).toBe(7);
    finish.forEach((f) => f());
    await Promise.all(results);
    expect(q.maxRunning).toBe(12);
  });

  describe('a batch of one commit', () => {
    // Cards 0 to 3 are on screen (rank 0); higher indices lie that many steps away.
    function setup(holdLimitMs?: number) {
      const batch = new RequestBatch((i) => Math.max(0, i - 3), holdLimitMs);
      const started: number[] = [];
      const settle = new Map<number, () => void>();
      const add = (...indices: number[]) =>
        indices.forEach((i) =>
          settle.set(
            i,
            batch.add(i, () => started.push(i)),
          ),
        );
      return { started, settle, add };
    }

    test('the overscan waits until every picture on screen is shown, then goes nearest first', async () => {
      const { started, settle, add } = setup();
      add(7, 5, 0, 1, 6, 2, 3);
      await tick();
      expect(started).toEqual([0, 1, 2, 3]);
      [0, 1, 3].forEach((i) => settle.get(i)!());
      expect(started).toHaveLength(4);
      settle.get(2)!();
      // Settling twice, or a card off screen settling, changes nothing.
      settle.get(2)!();
      expect(started).toEqual([0, 1, 2, 3, 5, 6, 7]);
    });

    test('a held request whose card went away before its turn is not started', async () => {
      const { started, settle, add } = setup();
      add(0, 4, 5);
      await tick();
      settle.get(4)!();
      settle.get(0)!();
      expect(started).toEqual([0, 5]);
    });

    test('with no picture on screen outstanding, an overscan request starts at once', async () => {
      const { started, settle, add } = setup();
      add(0);
      await tick();
      settle.get(0)!();
      add(6, 4);
      await tick();
      expect(started).toEqual([0, 4, 6]);
    });

    test('a picture that never reports holds the overscan no longer than the limit', async () => {
      vi.useFakeTimers();
      try {
        const { started, add } = setup(1000);
        add(0, 4);
        await vi.advanceTimersByTimeAsync(999);
        expect(started).toEqual([0]);
        await vi.advanceTimersByTimeAsync(1);
        expect(started).toEqual([0, 4]);
        // The card that never reported no longer holds later batches.
        add(5);
        await vi.advanceTimersByTimeAsync(0);
        expect(started).toEqual([0, 4, 5]);
      } finally {
        vi.useRealTimers();
      }
    });
  });
});
