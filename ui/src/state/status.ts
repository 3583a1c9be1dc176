// The window's messages: the status line, whose text goes after four seconds, and the message box of a
// failure that matters for the whole catalogue.
import { createStore, type Store } from './store';

export const statusMs = 4000;

export interface StatusState {
  text: string;
  message: string | null;
}

export interface Status {
  state: Store<StatusState>;
  show(text: string): void;
  // In the status line and in the message box.
  fail(text: string): void;
  // In the message box only.
  message(text: string): void;
  closeMessage(): void;
  dispose(): void;
}

export function createStatus(): Status {
  const state = createStore<StatusState>({ text: '', message: null });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = (text: string) => {
    state.update((s) => (s.text === text ? s : { ...s, text }));
    clearTimeout(timer);
    timer = setTimeout(() => state.update((s) => (s.text === '' ? s : { ...s, text: '' })), statusMs);
  };
  const message = (text: string) => state.update((s) => ({ ...s, message: text }));
  return {
    state,
    show,
    fail(text) {
      show(text);
      message(text);
    },
    message,
    closeMessage: () => state.update((s) => (s.message === null ? s : { ...s, message: null })),
    dispose: () => clearTimeout(timer),
  };
}
