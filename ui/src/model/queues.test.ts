import { describe, expect, test, vi } from 'vitest';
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
