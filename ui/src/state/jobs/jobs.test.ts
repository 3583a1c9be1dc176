import { afterEach, describe, expect, test, vi } from 'vitest';
import type { ImportProgress } from '../../platform/commands';
import { memoryPlatform } from '../../platform/memory';
import { idle } from '../../test/fixtures';
import { createJobs, type JobKey } from './jobs';

const running = (processed: number): ImportProgress => ({
  ...idle,
  running: true,
  processed,
  discovered: 10,
});
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

afterEach(() => vi.useRealTimers());

describe('the jobs model', () => {
  test('a burst of events is applied once per frame; a job that stops is told once', async () => {
    const platform = memoryPlatform();
    const ended: [JobKey, number][] = [];
    const model = createJobs(platform, (key, r) => ended.push([key, r.processed]));
    const stop = model.start();
    await Promise.resolve();
    let changes = 0;
    model.records.subscribe(() => changes++);
    for (let i = 1; i <= 1000; i++) platform.fire('import-progress', running(i));
    await frame();
    expect(changes).toBe(1);
    expect(model.records.get().import?.processed).toBe(1000);
    platform.fire('import-progress', { ...idle, processed: 10 });
    platform.fire('party-silence-progress', { ...idle });
    await frame();
    // Only a job that ran can end.
    expect(ended).toEqual([['import', 10]]);
    stop();
    await Promise.resolve();
    expect(platform.listenerCount('import-progress')).toBe(0);
  });

  test('a running polled job is asked every 500 ms, one request at a time, until it stops', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let answer: ((r: ImportProgress) => void) | null = null;
    const platform = memoryPlatform({
      thumbnail_progress: () => new Promise<ImportProgress>((resolve) => (answer = resolve)),
    });
    const model = createJobs(platform, () => undefined);
    const stop = model.start();
    const asked = () => platform.calls.filter((c) => c.cmd === 'thumbnail_progress').length;
    vi.advanceTimersByTime(1000);
    expect(asked()).toBe(0);
    model.apply('thumbnails', running(1));
    await frame();
    vi.advanceTimersByTime(1500);
    // Still waiting for the first answer: no second request.
    expect(asked()).toBe(1);
    answer!({ ...idle });
    await Promise.resolve();
    await frame();
    vi.advanceTimersByTime(1500);
    expect(asked()).toBe(1);
    stop();
  });
});
