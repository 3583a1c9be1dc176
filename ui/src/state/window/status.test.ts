import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createStatus, shownStatus, statusMs } from './status';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const shown = (status: ReturnType<typeof createStatus>) => shownStatus(status.state.get());

test('a plain status text lasts four seconds after the latest one', () => {
  const status = createStatus();
  status.show('eins');
  vi.advanceTimersByTime(statusMs - 1000);
  status.show('zwei');
  vi.advanceTimersByTime(statusMs - 1);
  expect(shown(status)).toEqual({ text: 'zwei', error: false });
  vi.advanceTimersByTime(1);
  expect(shown(status)).toEqual({ text: '', error: false });
});

test('an error stays until dismissed, shows again after a later plain text, and a failure also opens the message box', () => {
  const status = createStatus();
  status.fail('kaputt');
  vi.advanceTimersByTime(statusMs * 5);
  expect(shown(status)).toEqual({ text: 'kaputt', error: true });
  expect(status.state.get().message).toBe('kaputt');
  status.show('Kopiert');
  expect(shown(status)).toEqual({ text: 'Kopiert', error: false });
  vi.advanceTimersByTime(statusMs);
  expect(shown(status)).toEqual({ text: 'kaputt', error: true });
  // A newer error takes the place of the older one.
  status.show('noch kaputter', 'error');
  vi.advanceTimersByTime(statusMs);
  expect(shown(status)).toEqual({ text: 'noch kaputter', error: true });
  status.dismissError();
  expect(shown(status)).toEqual({ text: '', error: false });
  status.closeMessage();
  status.message('nur im Kasten');
  expect(status.state.get()).toEqual({ text: '', error: null, message: 'nur im Kasten' });
});

test('a disposed status clears nothing later', () => {
  const status = createStatus();
  status.show('bleibt');
  status.dispose();
  vi.advanceTimersByTime(statusMs * 2);
  expect(status.state.get().text).toBe('bleibt');
});
