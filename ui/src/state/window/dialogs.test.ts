import { expect, test } from 'vitest';
import { createDialogs } from './dialogs';

const question = { title: 'Löschen?', message: 'Wirklich?', confirmLabel: 'Löschen' };

test('a second question cancels the first; each question ends with exactly one answer', async () => {
  const dialogs = createDialogs();
  const first = dialogs.ask(question);
  const second = dialogs.ask({ ...question, alternateLabel: 'Behalten' });
  expect(await first).toBe('cancel');
  const shown = dialogs.state.get().confirm!;
  expect(shown.onExtra).toBeUndefined();
  shown.onAlternate!();
  shown.onConfirm();
  expect(await second).toBe('alternate');
  dialogs.closeConfirm();
  expect(dialogs.state.get().confirm).toBeNull();
});

test('a prompt closed without an answer is a cancel; one confirmed keeps its text', async () => {
  const dialogs = createDialogs();
  const typed = dialogs.askText({ title: 'Name', message: '', confirmLabel: 'OK', value: 'a' });
  dialogs.state.get().prompt!.onConfirm('Urlaub');
  dialogs.closePrompt();
  expect(await typed).toBe('Urlaub');
  const dropped = dialogs.askText({ title: 'Name', message: '', confirmLabel: 'OK', value: 'a' });
  dialogs.closePrompt();
  expect(await dropped).toBeNull();
  expect(dialogs.state.get().prompt).toBeNull();
});

test('the window going cancels what is still open', async () => {
  const dialogs = createDialogs();
  const asked = dialogs.ask(question);
  const typed = dialogs.askText({ title: 'Name', message: '', confirmLabel: 'OK', value: '' });
  dialogs.dispose();
  expect(await asked).toBe('cancel');
  expect(await typed).toBeNull();
});
