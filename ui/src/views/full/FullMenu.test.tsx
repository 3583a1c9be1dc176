// The full window's menu: a trashed asset offers only its way back and the file manager; otherwise
// the entries follow the kind of media and the collection the window may remove from.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { asset } from '../../test/fixtures';
import { FullMenu, type FullMenuActions } from './FullMenu';

afterEach(cleanup);

const actions = (extra: Partial<FullMenuActions> = {}): FullMenuActions =>
  new Proxy(
    {
      apps: [],
      removeFromCollection: false,
      snapshotBusy: false,
      caps: { normalMaps: false, specularMap: false },
      ...extra,
    } as FullMenuActions,
    {
      get: (t, k) => (k in t ? t[k as keyof FullMenuActions] : vi.fn()),
    },
  );
const labels = () => screen.getAllByRole('menuitem').map((b) => b.firstChild?.textContent);

test('a trashed asset: "Zurücklegen" and the file manager only; "Zurücklegen" restores', () => {
  const restore = vi.fn();
  render(
    <FullMenu
      asset={asset(1, { is_trashed: true })}
      x={10}
      y={10}
      a={actions({ restore })}
      onClose={() => undefined}
    />,
  );
  expect(labels()).toEqual(['Zurücklegen', 'Im Dateimanager anzeigen']);
  fireEvent.click(screen.getByRole('menuitem', { name: 'Zurücklegen' }));
  expect(restore).toHaveBeenCalled();
});

test.each([
  [
    'image',
    asset(1),
    ['Ähnliche Bilder finden', 'Ausschnitt …'],
    ['Snapshot aus Video speichern', 'Video bearbeiten …'],
  ],
  [
    'video',
    asset(2, { extension: 'mp4' }),
    ['Video analysieren …', 'Snapshot aus Video speichern', 'Video bearbeiten …'],
    ['Ausschnitt …'],
  ],
  [
    'audio',
    asset(3, { extension: 'mp3' }),
    ['Editor-Daten vorbereiten …', 'Audio schneiden …'],
    ['Vorschau aktualisieren', 'Ähnliche Bilder finden'],
  ],
])('%s', (_, shown, present, absent) => {
  render(
    <FullMenu
      asset={shown}
      x={10}
      y={10}
      a={actions({ removeFromCollection: true })}
      onClose={() => undefined}
    />,
  );
  const all = labels();
  for (const l of present) expect(all).toContain(l);
  for (const l of absent) expect(all).not.toContain(l);
  expect(all.slice(-4)).toEqual([
    'Vollfenster verlassen',
    'Aus Sammlung entfernen',
    'Aus Katalog entfernen',
    'Datei in Papierkorb legen …',
  ]);
});
