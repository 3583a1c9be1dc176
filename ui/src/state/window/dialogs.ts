// The window's question queue: at most one confirmation and one prompt at a time; a new question
// answers the one it replaces with a cancel, so every question ends with exactly one answer.
import { createStore, type Store } from '../store';

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  alternateLabel?: string;
  extraLabel?: string;
  // The confirm button is drawn as dangerous.
  danger?: boolean;
  // Enter does not confirm: the answer needs its button. Dangerous questions are always destructive.
  destructive?: boolean;
  onConfirm: () => void;
  onCancel?: () => void;
  onAlternate?: () => void;
  onExtra?: () => void;
  onApplyToAll?: (checked: boolean) => void;
}

export interface PromptRequest {
  title: string;
  message: string;
  confirmLabel: string;
  value: string;
  // What is typed is shown and answered in upper case (pairing codes).
  upperCase?: boolean;
  // The confirm button stays disabled while the text is empty after trimming.
  required?: boolean;
  onConfirm: (text: string) => void;
}

export type Answer = 'confirm' | 'alternate' | 'extra' | 'cancel';

// A request whose actions settle one promise, so that every question ends with exactly one answer.
export function askRequest(
  base: Omit<ConfirmRequest, 'onConfirm' | 'onCancel' | 'onAlternate' | 'onExtra'>,
  resolve: (answer: Answer) => void,
): ConfirmRequest {
  return {
    ...base,
    onConfirm: () => resolve('confirm'),
    onCancel: () => resolve('cancel'),
    onAlternate: base.alternateLabel ? () => resolve('alternate') : undefined,
    onExtra: base.extraLabel ? () => resolve('extra') : undefined,
  };
}

export type AskBase = Omit<ConfirmRequest, 'onConfirm' | 'onCancel' | 'onAlternate' | 'onExtra'>;

export interface DialogState {
  confirm: ConfirmRequest | null;
  prompt: PromptRequest | null;
}

export interface Dialogs {
  state: Store<DialogState>;
  ask(request: AskBase): Promise<Answer>;
  askText(request: Omit<PromptRequest, 'onConfirm'>): Promise<string | null>;
  closeConfirm(): void;
  // Closing without an answer is a cancel; after a confirm the text has already settled it.
  closePrompt(): void;
  // The window goes: open questions are cancelled.
  dispose(): void;
}

export function createDialogs(): Dialogs {
  const state = createStore<DialogState>({ confirm: null, prompt: null });
  let pendingConfirm: ((a: Answer) => void) | null = null;
  let pendingPrompt: ((t: string | null) => void) | null = null;
  return {
    state,
    ask: (base) =>
      new Promise<Answer>((resolve) => {
        pendingConfirm?.('cancel');
        let done = false;
        const settle = (answer: Answer) => {
          if (done) return;
          done = true;
          if (pendingConfirm === settle) pendingConfirm = null;
          resolve(answer);
        };
        pendingConfirm = settle;
        state.update((s) => ({ ...s, confirm: askRequest(base, settle) }));
      }),
    askText: (base) =>
      new Promise<string | null>((resolve) => {
        pendingPrompt?.(null);
        let done = false;
        const settle = (text: string | null) => {
          if (done) return;
          done = true;
          if (pendingPrompt === settle) pendingPrompt = null;
          resolve(text);
        };
        pendingPrompt = settle;
        state.update((s) => ({ ...s, prompt: { ...base, onConfirm: (text) => settle(text) } }));
      }),
    closeConfirm: () => state.update((s) => (s.confirm ? { ...s, confirm: null } : s)),
    closePrompt() {
      state.update((s) => (s.prompt ? { ...s, prompt: null } : s));
      queueMicrotask(() => pendingPrompt?.(null));
    },
    dispose() {
      pendingConfirm?.('cancel');
      pendingPrompt?.(null);
    },
  };
}
