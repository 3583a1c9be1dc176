// The viewer inside the main window: opened from the grid, moved through and closed, and crop mode
// from the grid's menu while the back end can crop.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { App } from '../../app/App';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { asset, browsingCore } from '../../test/fixtures';
import { card, openMenu } from '../../test/gridMenu';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

async function start(handlers: Handlers = {}) {
  const platform = memoryPlatform(
    browsingCore(3, {
      list_assets: ({ offset, limit }) =>
        Array.from({ length: Math.max(0, Math.min(limit, 3 - offset)) }, (_, i) =>
          asset(offset + i + 1, { width: 4000, height: 3000 }),
        ),
      ...handlers,
    }),
  );
  render(<App platform={platform} />);
  await screen.findAllByRole('gridcell');
  return platform;
}
const viewer = () => document.querySelector<HTMLElement>('.viewer');

describe('the viewer in the window', () => {
  test('a double click opens it over the panes, → moves on, Escape closes it with that card focused', async () => {
    await start();
    fireEvent.doubleClick(card(1));
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('1'));
    expect(document.querySelector('.app-shell')?.classList.contains('viewer-open')).toBe(true);
    expect(screen.getByText('1 / 3')).toBeTruthy();
    act(() => void fireEvent.keyDown(document, { key: 'ArrowRight' }));
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('2'));
    act(() => void fireEvent.keyDown(document, { key: 'Escape' }));
    await waitFor(() => expect(viewer()).toBeNull());
    await waitFor(() => expect(card(2).classList.contains('focused')).toBe(true));
  });

  test.each([
    ['without crop_asset the grid menu offers no crop', {}, false],
    [
      'with crop_asset it opens the viewer in crop mode',
      { crop_asset: () => Promise.reject('missing field') },
      true,
    ],
  ])('%s', async (_, handlers, offered) => {
    await start(handlers as Handlers);
    // The start-up asks what the back end offers.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const menu = await openMenu(2);
    const entry = within(menu).queryByRole('menuitem', { name: /Transformieren/ });
    expect(!!entry).toBe(offered);
    if (!entry) return;
    fireEvent.click(entry);
    await waitFor(() => expect(document.querySelector('.viewer .crop-frame')).toBeTruthy());
    expect(screen.getByRole('button', { name: 'Speichern' })).toBeTruthy();
    expect(screen.queryAllByRole('button', { name: /^Ausschnittrand / })).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'crop' }));
    expect(screen.getAllByRole('button', { name: /^Ausschnittrand / })).toHaveLength(8);
  });
});
