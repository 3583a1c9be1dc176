import { describe, expect, test, vi } from 'vitest';
import { RequestBatch, ThumbnailQueue, notVisible } from './thumbnails';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('thumbnails', () => {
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

  test('an urgent request goes out beside 12 running ones; the waiting ones still wait for a place', async () => {
    const q = new ThumbnailQueue();
    const finish: (() => void)[] = [];
    const run = () => new Promise<string>((resolve) => finish.push(() => resolve('data:')));
    const queued = Array.from({ length: 13 }, () => q.request(run, () => true));
    const urgent = Array.from({ length: 3 }, () => q.request(run, () => true, true));
    expect(q.running).toBe(15);
    // Three finished leave 12 running: the one waiting does not start.
    finish.splice(12, 3).forEach((f) => f());
    await Promise.all(urgent);
    expect(q.running).toBe(12);
    finish.splice(0, 1).forEach((f) => f());
    await tick();
    expect(q.running).toBe(12);
    finish.forEach((f) => f());
    finish.length = 0;
    await tick();
    finish.forEach((f) => f());
    await Promise.all(queued);
    expect(q.maxRunning).toBe(15);
  });

  describe('a batch of one commit', () => {
    // Cards 0 to 3 are on screen (rank 0); higher indices lie that many steps away.
    function setup(holdLimitMs?: number, screenAtOnce?: boolean) {
      const batch = new RequestBatch((i) => Math.max(0, i - 3), holdLimitMs, screenAtOnce);
      const started: number[] = [];
      const urgent: number[] = [];
      const settle = new Map<number, () => void>();
      const add = (...indices: number[]) =>
        indices.forEach((i) =>
          settle.set(
            i,
            batch.add(i, (now) => {
              started.push(i);
              if (now) urgent.push(i);
            }),
          ),
        );
      return { batch, started, urgent, settle, add };
    }

    test.each([
      ['through the queue', false, []],
      ['all at once when the grid asks so', true, [0, 1, 2, 3]],
    ])('the pictures on screen go %s; the overscan always through the queue', async (_, atOnce, expected) => {
      const { urgent, settle, add } = setup(undefined, atOnce);
      add(4, 0, 1, 2, 3);
      await tick();
      [0, 1, 2, 3].forEach((i) => settle.get(i)!());
      expect(urgent).toEqual(expected);
    });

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

    test('tells once when every picture on screen asked so far is shown, at once when none is outstanding', async () => {
      const { batch, settle, add } = setup();
      const shown = vi.fn();
      add(0, 1, 4);
      batch.whenScreenShown(shown);
      await tick();
      settle.get(0)!();
      settle.get(4)!();
      expect(shown).not.toHaveBeenCalled();
      settle.get(1)!();
      add(2);
      await tick();
      settle.get(2)!();
      expect(shown).toHaveBeenCalledOnce();
      // Nothing asked, or only cards off screen.
      for (const indices of [[], [5, 6]]) {
        const other = setup();
        const told = vi.fn();
        other.add(...indices);
        other.batch.whenScreenShown(told);
        await tick();
        expect(told).toHaveBeenCalledOnce();
      }
    });

    test('a picture on screen that never reports holds the news no longer than the limit', async () => {
      vi.useFakeTimers();
      try {
        const { batch, add } = setup(1000);
        const shown = vi.fn();
        add(0);
        batch.whenScreenShown(shown);
        await vi.advanceTimersByTimeAsync(999);
        expect(shown).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1);
        expect(shown).toHaveBeenCalledOnce();
      } finally {
        vi.useRealTimers();
      }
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
