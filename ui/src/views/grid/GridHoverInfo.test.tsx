import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore } from '../../test/fixtures';
import { hoverPlacement } from './GridHoverInfo';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect;

describe('hover information', () => {
  test.each([
    ['inside the card', rect(300, 100, 200, 190), 232, 240, 14 + 300, 232],
    ['no thumbnail yet: 100 px below the card top', rect(300, 100, 200, 190), null, 240, 314, 200],
    ['kept left of the viewport edge', rect(1100, 100, 200, 190), 232, 240, 1200 - 8 - 180, 232],
    ['never below the viewport', rect(300, 700, 200, 190), 832, 840, 314, 794],
  ])('placement %s', (_name, card, thumbBottom, nameTop, left, bottom) => {
    const place = hoverPlacement(card, thumbBottom, nameTop, rect(250, 80, 950, 720), 180);
    expect(place).toEqual({ left, bottom, maxWidth: 934 });
  });

  test('the box shows while Ctrl is held over a card and goes with any other key or when it is released', async () => {
    const platform = memoryPlatform(
      browsingCore(3, {
        list_assets: () => [
          asset(1, { captured_at: null, modified_at: 1700000000 }),
          asset(2, { captured_at: 1600000000 }),
          asset(3),
        ],
      }),
    );
    render(<App platform={platform} />);
    await waitFor(() => expect(document.querySelectorAll('.asset-card[data-index]').length).toBe(3));
    const card = (i: number) => document.querySelector<HTMLElement>(`.asset-card[data-index="${i}"]`)!;

    fireEvent.pointerEnter(card(0), { ctrlKey: true });
    const box = await screen.findByRole('tooltip');
    expect(box.textContent).toBe(
      `Ordner: fotos / urlaubGeändert: ${new Intl.DateTimeFormat('de-DE', {
        day: '2-digit',
        month: '2-digit',
        year: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
      })
        .format(new Date(1700000000 * 1000))
        .replace(', ', ' · ')}`,
    );
    act(() => void fireEvent.keyUp(window, { key: 'Control' }));
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.pointerLeave(card(0));
    fireEvent.pointerEnter(card(1));
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => void fireEvent.keyDown(window, { key: 'Control', ctrlKey: true }));
    expect((await screen.findByRole('tooltip')).textContent).toMatch(/^Ordner: fotos \/ urlaubAufnahme: /);
    act(() => void fireEvent.keyDown(window, { key: 'a', ctrlKey: true }));
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.pointerLeave(card(1));
    act(() => void fireEvent.keyDown(window, { key: 'Control', ctrlKey: true }));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
