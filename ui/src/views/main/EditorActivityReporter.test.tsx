import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { activityReportMs, EditorActivityReporter } from './EditorActivityReporter';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

test('busy follows the flag and playing media, repeated every second while busy; leaving says not busy', () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  const sent: boolean[] = [];
  const send = (busy: boolean) => {
    sent.push(busy);
    // A failed report is ignored.
    return Promise.reject('Zeitüberschreitung');
  };
  const view = render(<EditorActivityReporter busy={false} send={send} />);
  // Idle is said once.
  vi.advanceTimersByTime(3 * activityReportMs);
  expect(sent).toEqual([false]);

  const video = document.createElement('video');
  document.body.append(video);
  Object.defineProperty(video, 'paused', { value: false, configurable: true });
  video.dispatchEvent(new Event('play'));
  expect(sent).toEqual([false, true]);
  // An ended element plays no more.
  Object.defineProperty(video, 'ended', { value: true, configurable: true });
  vi.advanceTimersByTime(activityReportMs);
  expect(sent).toEqual([false, true, false]);

  view.rerender(<EditorActivityReporter busy send={send} />);
  expect(sent.slice(3)).toEqual([false, true]);
  // Busy is said again every second, so that the back end keeps holding.
  vi.advanceTimersByTime(2 * activityReportMs);
  expect(sent.slice(5)).toEqual([true, true]);
  view.unmount();
  expect(sent.at(-1)).toBe(false);
  const count = sent.length;
  vi.advanceTimersByTime(3 * activityReportMs);
  video.dispatchEvent(new Event('pause'));
  expect(sent.length).toBe(count);
});
