import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { readOpenWithApps, storageKeys } from '../../platform/storage';
import { App } from '../../app/App';
import { card, menu, openMenu, statusIs } from '../../test/gridMenu';
import { browsingCore } from '../../test/fixtures';
import { appDisplayName } from '../../model/openWith';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

async function start(handlers: Handlers = {}) {
  const platform = memoryPlatform(
    browsingCore(3, { catalog_cleanup: () => ({ assetIds: [], errors: [] }), ...handlers }),
  );
  render(<App platform={platform} />);
  await screen.findAllByRole('gridcell');
  return platform;
}

const entry = (name: string | RegExp) => within(menu()).getByRole('menuitem', { name });
async function submenu(label: string) {
  fireEvent.pointerEnter(entry(label).parentElement!);
  return screen.findByRole('menu', { name: label });
}
const callsOf = (platform: ReturnType<typeof memoryPlatform>, cmd: string) =>
  platform.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('the open-with list', () => {
  test.each([
    ['absent', null, ['Vorschau', 'Affinity', 'Topaz Photo', 'Topaz Gigapixel']],
    [
      'a JSON array, trimmed, blanks and non-texts dropped',
      JSON.stringify([' GIMP ', '', 3, '/usr/share/applications/org.gnome.eog.desktop']),
      ['GIMP', '/usr/share/applications/org.gnome.eog.desktop'],
    ],
    ['an empty array', '[]', []],
    ['plain text, one per line', 'GIMP\n\n  darktable\n', ['GIMP', 'darktable']],
    ['JSON that is no array', '"GIMP"', ['"GIMP"']],
  ])('stored value %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(storageKeys.openWithApps, stored);
    expect(readOpenWithApps()).toEqual(expected);
  });

  test.each([
    ['Vorschau', 'Vorschau'],
    ['/Applications/Topaz Photo.app', 'Topaz Photo'],
    ['C:\\Programme\\Foto.EXE', 'Foto'],
    ['/usr/share/applications/org.gimp.GIMP.desktop', 'org.gimp.GIMP'],
    ['/usr/bin/darktable', 'darktable'],
  ])('%s is shown as %s', (app, name) => expect(appDisplayName(app)).toBe(name));
});

describe('the grid menu of an asset', () => {
  test('offers the sharing entries without AirDrop', async () => {
    await start();
    await openMenu(2);
    const sharing = await submenu('Teilen mit');
    expect(
      within(sharing)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['E-Mail', 'WhatsApp']);
  });

  test('an application opens the clicked asset alone, or the whole selection it is part of, taking results back by default', async () => {
    const platform = await start({ open_assets_with: () => null });
    await openMenu(2);
    const apps = await submenu('Öffnen mit');
    expect(
      within(apps)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['Vorschau', 'Affinity', 'Topaz Photo', 'Topaz Gigapixel', 'Andere App wählen…']);
    fireEvent.click(within(apps).getByRole('menuitem', { name: 'Vorschau' }));
    await statusIs('Geöffnet mit Vorschau');
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(within(card(1)).getByRole('button', { name: 'bild-1.jpg auswählen' }));
    fireEvent.click(within(card(3)).getByRole('button', { name: 'bild-3.jpg auswählen' }));
    await openMenu(3);
    const many = await submenu('Öffnen mit (2 Dateien)');
    fireEvent.click(within(many).getByRole('menuitem', { name: 'Topaz Photo' }));
    await statusIs('Geöffnet mit Topaz Photo');
    // A selected asset's menu acts on the selection; an unselected one on itself.
    await openMenu(2);
    expect(entry('Öffnen mit')).toBeTruthy();
    expect(callsOf(platform, 'open_assets_with')).toEqual([
      { ids: [2], appName: 'Vorschau', collectionId: null, watchOutputs: true },
      { ids: [1, 3], appName: 'Topaz Photo', collectionId: null, watchOutputs: true },
    ]);
  });

  test('only the applications installed here are offered, in the order of the list', async () => {
    localStorage.setItem(
      storageKeys.openWithApps,
      JSON.stringify(['Vorschau', 'Affinity', 'GIMP', 'Topaz Photo']),
    );
    let installed = ['GIMP', 'Vorschau'];
    const platform = await start({
      installed_open_with_apps: ({ apps }) => apps.filter((a) => installed.includes(a)),
    });
    const names = async () => {
      await openMenu(2);
      const apps = await submenu('Öffnen mit');
      return within(apps)
        .getAllByRole('menuitem')
        .map((b) => b.textContent);
    };
    expect(await names()).toEqual(['Vorschau', 'GIMP', 'Andere App wählen…']);
    expect(callsOf(platform, 'installed_open_with_apps').at(-1)).toEqual({
      apps: ['Vorschau', 'Affinity', 'GIMP', 'Topaz Photo'],
    });
    // Asked again with each menu: an application removed meanwhile is gone from it.
    fireEvent.keyDown(document, { key: 'Escape' });
    installed = [];
    await openMenu(2);
    const apps = await submenu('Öffnen mit');
    await screen.findByRole('menuitem', { name: 'Keine Apps in Voreinstellungen' });
    expect(within(apps).getAllByRole('menuitem')).toHaveLength(2);
  });

  test('an empty list says so; another application chosen joins the list once and opens the asset', async () => {
    localStorage.setItem(storageKeys.openWithApps, '[]');
    const answers: (string | null)[] = [
      null,
      '/usr/share/applications/org.gimp.GIMP.desktop',
      '/usr/share/applications/org.gimp.GIMP.desktop',
    ];
    const platform = await start({
      choose_open_with_app: () => answers.shift() ?? null,
      open_assets_with: () => null,
    });
    for (let i = 0; i < 3; i++) {
      await openMenu(1);
      const apps = await submenu('Öffnen mit');
      if (i === 0)
        expect(
          (
            within(apps).getByRole('menuitem', {
              name: 'Keine Apps in Voreinstellungen',
            }) as HTMLButtonElement
          ).disabled,
        ).toBe(true);
      fireEvent.click(within(apps).getByRole('menuitem', { name: 'Andere App wählen…' }));
      await act(() => new Promise((r) => setTimeout(r, 0)));
    }
    await statusIs('Geöffnet mit org.gimp.GIMP');
    expect(JSON.parse(localStorage.getItem(storageKeys.openWithApps)!)).toEqual([
      '/usr/share/applications/org.gimp.GIMP.desktop',
    ]);
    expect(callsOf(platform, 'open_assets_with')).toHaveLength(2);
  });

  test.each([
    [/^Kopieren/, 'copy_asset_file', 'Kopiert'],
    ['Im Dateimanager anzeigen', 'reveal_asset_in_finder', 'Im Dateimanager anzeigen geöffnet'],
  ])(
    '%s reports its notice, or the German error of the back-end',
    async (label: string | RegExp, cmd, notice) => {
      let fail = false;
      const answer = () => {
        if (fail) throw 'Die Datei ist nicht mehr vorhanden: /fotos/urlaub/bild-2.jpg';
        return null;
      };
      const platform = await start({ [cmd]: answer } as Handlers);
      await openMenu(2);
      fireEvent.click(entry(label));
      await statusIs(notice);
      fail = true;
      await openMenu(2);
      fireEvent.click(entry(label));
      await statusIs('Die Datei ist nicht mehr vorhanden: /fotos/urlaub/bild-2.jpg');
      expect(callsOf(platform, cmd)).toEqual([{ id: 2 }, { id: 2 }]);
    },
  );

  test('WhatsApp asks first and shares only on "WhatsApp öffnen"; e-mail shares at once', async () => {
    const platform = await start({ share_asset_with: () => null });
    await openMenu(2);
    fireEvent.click(within(await submenu('Teilen mit')).getByRole('menuitem', { name: 'WhatsApp' }));
    const dialog = await screen.findByRole('dialog', { name: 'WhatsApp vorbereiten' });
    expect(dialog.textContent).toContain(
      '„bild-2.jpg“ wird in die Zwischenablage kopiert. Danach in WhatsApp den Empfänger auswählen und das Bild mit Strg+V einsetzen.',
    );
    expect(document.activeElement?.textContent).toBe('WhatsApp öffnen');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Abbrechen' }));
    expect(callsOf(platform, 'share_asset_with')).toEqual([]);
    await openMenu(2);
    fireEvent.click(within(await submenu('Teilen mit')).getByRole('menuitem', { name: 'WhatsApp' }));
    fireEvent.click(await screen.findByRole('button', { name: 'WhatsApp öffnen' }));
    await statusIs('WhatsApp geöffnet');
    await openMenu(2);
    fireEvent.click(within(await submenu('Teilen mit')).getByRole('menuitem', { name: 'E-Mail' }));
    await statusIs('E-Mail geöffnet');
    expect(callsOf(platform, 'share_asset_with')).toEqual([
      { id: 2, destination: 'whatsapp' },
      { id: 2, destination: 'email' },
    ]);
  });
});
