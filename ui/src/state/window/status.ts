// The window's messages: the status line and the message box of a failure that matters for the whole
// catalogue. A plain status text goes after four seconds; an error stays until it is dismissed, and
// shows again when a later plain text has gone.
import { createStore, type Store } from '../store';

export const statusMs = 4000;

export type StatusKind = 'error';

export interface StatusState {
  // The newest text, plain or error; cleared four seconds after it was set.
  text: string;
  // The last error not yet dismissed.
  error: string | null;
  message: string | null;
}

// The text the status line shows, and whether it is an error.
export function shownStatus(s: StatusState): { text: string; error: boolean } {
  if (s.text) return { text: s.text, error: s.text === s.error };
  return { text: s.error ?? '', error: s.error !== null };
}

export interface Status {
  state: Store<StatusState>;
  // A plain text, or with kind "error" one that stays until dismissed.
  show(text: string, kind?: StatusKind): void;
  // In the status line as an error and in the message box.
  fail(text: string): void;
  // In the message box only.
  message(text: string): void;
  closeMessage(): void;
  dismissError(): void;
  dispose(): void;
}

export function createStatus(): Status {
  const state = createStore<StatusState>({ text: '', error: null, message: null });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = (text: string, kind?: StatusKind) => {
    state.update((s) => {
      const error = kind === 'error' && text ? text : s.error;
      return s.text === text && s.error === error ? s : { ...s, text, error };
    });
    clearTimeout(timer);
    timer = setTimeout(() => state.update((s) => (s.text === '' ? s : { ...s, text: '' })), statusMs);
  };
  const message = (text: string) => state.update((s) => ({ ...s, message: text }));
  return {
    state,
    show,
    fail(text) {
      show(text, 'error');
      message(text);
    },
    message,
    closeMessage: () => state.update((s) => (s.message === null ? s : { ...s, message: null })),
    dismissError: () =>
      state.update((s) =>
        s.error === null ? s : { ...s, error: null, text: s.text === s.error ? '' : s.text },
      ),
    dispose: () => clearTimeout(timer),
  };
}
