// The window's status line, the grid's cards and their context menu, as the menu tests reach them.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { expect } from 'vitest';

export const statusIs = (text: string) =>
  waitFor(() => expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(text));
export const card = (id: number) => document.querySelector<HTMLElement>(`[data-asset-id="${id}"]`)!;
export const menu = () => screen.getByRole('menu', { name: 'Medium' });
export async function openMenu(id: number) {
  await waitFor(() => expect(card(id)).toBeTruthy());
  fireEvent.contextMenu(card(id), { clientX: 40, clientY: 40 });
  return screen.findByRole('menu', { name: 'Medium' });
}
