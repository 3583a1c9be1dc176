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

describe('saving a crop', () => {
  // Three pictures; a saved crop becomes the fourth. The start-up's probe (no arguments) is refused as
  // the back end refuses it.
  async function cropOf2(answer: () => unknown) {
    let count = 3;
    const refreshed: number[] = [];
    const list = (n: number) =>
      Array.from({ length: n }, (_, i) => asset(i + 1, { width: 4000, height: 3000 }));
    const platform = await start({
      list_assets: ({ offset, limit }) => list(count).slice(offset, offset + limit),
      list_asset_ids: () => list(count).map((a) => a.id),
      asset_data: ({ id }) => list(count).find((a) => a.id === id) ?? null,
      crop_asset: async (args) => {
        if (args.assetId === undefined)
          throw 'invalid args `assetId` for command `crop_asset`: missing field';
        const made = await answer();
        count = 4;
        return made as never;
      },
      refresh_asset_preview: ({ id }) => {
        refreshed.push(id);
        return null;
      },
    });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(within(await openMenu(2)).getByRole('menuitem', { name: /Transformieren/ }));
    await waitFor(() => expect(document.querySelector('.viewer .crop-frame')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    const sent = () =>
      platform.calls.filter((c) => c.cmd === 'crop_asset' && c.args && 'assetId' in (c.args as object));
    await waitFor(() => expect(sent()).toHaveLength(1));
    return { args: sent()[0].args as Record<string, unknown>, refreshed };
  }

  test('the new picture is announced, refreshed and shown, and crop mode ends', async () => {
    const { args, refreshed } = await cropOf2(() => ({
      path: '/fotos/urlaub/bild-2_crop_1.jpg',
      asset_id: 4,
      source_assets: 1,
      width: 1200,
      height: 900,
    }));
    expect(args).toMatchObject({ assetId: 2, cropX: 0, cropY: 0, cropWidth: 4000, cropHeight: 3000 });
    expect(args).toMatchObject({
      outputWidth: 4000,
      outputHeight: 3000,
      cropRotation: 0,
      fixedOutput: false,
    });
    expect(await screen.findByText('Ausschnitt gespeichert: 1200 × 900 Pixel')).toBeTruthy();
    expect(refreshed).toEqual([4]);
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('4'));
    expect(document.querySelector('.viewer .crop-frame')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Speichern' })).toBeNull();
  });

  test('a refusal shows its text and keeps the frame for another try', async () => {
    const refusal = 'Der Ausschnittrahmen enthält keinen Bildinhalt';
    const { refreshed } = await cropOf2(() => Promise.reject(refusal));
    expect(await screen.findByText(refusal)).toBeTruthy();
    expect(document.querySelector('.viewer .crop-frame')).toBeTruthy();
    expect(viewer()?.dataset.assetId).toBe('2');
    expect(refreshed).toEqual([]);
    expect(screen.queryByText(/Ausschnitt gespeichert/)).toBeNull();
  });
});
