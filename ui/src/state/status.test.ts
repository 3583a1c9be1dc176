import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createStatus, statusMs } from './status';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('a status text lasts four seconds after the latest one; a failure also opens the message box', () => {
  const status = createStatus();
  status.show('eins');
  vi.advanceTimersByTime(statusMs - 1000);
  status.fail('kaputt');
  vi.advanceTimersByTime(statusMs - 1);
  expect(status.state.get()).toEqual({ text: 'kaputt', message: 'kaputt' });
  vi.advanceTimersByTime(1);
  expect(status.state.get()).toEqual({ text: '', message: 'kaputt' });
  status.closeMessage();
  status.message('nur im Kasten');
  expect(status.state.get()).toEqual({ text: '', message: 'nur im Kasten' });
});

test('a disposed status clears nothing later', () => {
  const status = createStatus();
  status.show('bleibt');
  status.dispose();
  vi.advanceTimersByTime(statusMs * 2);
  expect(status.state.get().text).toBe('bleibt');
});
