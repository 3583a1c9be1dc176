import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore, idle } from '../../test/fixtures';
import { createUninstall } from '../../state/window/uninstall';
import { UninstallDialog } from './UninstallDialog';

afterEach(cleanup);

type PlanArgs = { catalogs: boolean; affinity: boolean; extraCatalogs: string[] };
const planFor = ({ catalogs, extraCatalogs }: PlanArgs) => ({
  token: `t-${catalogs}-${extraCatalogs.length}`,
  targets: [
    '/opt/lumora/bin/lumora',
    ...(catalogs ? ['/data/de.lumora.app/catalog.sqlite3', ...extraCatalogs] : []),
  ],
  retained: catalogs ? [] : ['/data/de.lumora.app'],
  notes: ['Originaldateien bleiben erhalten.'],
  registry_keys: [],
  empty_directories: [],
  executable: '/opt/lumora/bin/lumora',
});

function show(handlers: Handlers, isBusy = () => false) {
  const platform = memoryPlatform({
    uninstall_plan: (args) => planFor(args),
    uninstall_execute: () => null,
    ...handlers,
  });
  const closed: string[] = [];
  render(
    <UninstallDialog uninstall={createUninstall(platform, isBusy)} onClose={() => closed.push('closed')} />,
  );
  return { platform, closed };
}

const executeButton = () =>
  screen.getByRole('button', { name: 'App beenden und in den Papierkorb verschieben' });
const confirmBox = () => screen.getByRole('checkbox', { name: /Ich habe die Liste geprüft/ });
const calls = (platform: ReturnType<typeof memoryPlatform>, cmd: string) =>
  platform.calls.filter((c) => c.cmd === cmd);

describe('the uninstall dialog', () => {
  test('shows the plan before anything can happen; only the checked list can be executed, with its token', async () => {
    const { platform } = show({});
    expect(screen.getByText('Die Liste wird geprüft …')).toBeTruthy();
    expect(await screen.findByText('/opt/lumora/bin/lumora')).toBeTruthy();
    expect(screen.getByText('Diese Daten bzw. Ordner bleiben erhalten')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Abbrechen');
    expect(executeButton()).toHaveProperty('disabled', true);
    fireEvent.click(confirmBox());
    fireEvent.click(executeButton());
    await waitFor(() => expect(calls(platform, 'uninstall_execute')).toHaveLength(1));
    expect(calls(platform, 'uninstall_execute')[0].args).toEqual({ token: 't-false-0' });
    expect(screen.getByRole('button', { name: 'App wird beendet …' })).toBeTruthy();
  });

  test('turning the catalogues off and on again asks for a new plan and clears the confirmation', async () => {
    const { platform } = show({});
    await screen.findByText('/opt/lumora/bin/lumora');
    fireEvent.click(confirmBox());
    const catalogs = screen.getByRole('checkbox', { name: /auch Katalogdatenbanken/ });
    fireEvent.click(catalogs);
    expect(await screen.findByText('/data/de.lumora.app/catalog.sqlite3')).toBeTruthy();
    expect(screen.getByText(/Dabei gehen auch Sammlungen/)).toBeTruthy();
    fireEvent.click(catalogs);
    await waitFor(() => expect(calls(platform, 'uninstall_plan')).toHaveLength(3));
    await screen.findByText('/data/de.lumora.app');
    expect(confirmBox()).toHaveProperty('checked', false);
    expect(executeButton()).toHaveProperty('disabled', true);
    expect(calls(platform, 'uninstall_plan').map((c) => (c.args as PlanArgs).catalogs)).toEqual([
      false,
      true,
      false,
    ]);
  });

  test('only the newest plan counts when an older answer arrives late', async () => {
    const pending: (() => void)[] = [];
    show({ uninstall_plan: (args) => new Promise((resolve) => pending.push(() => resolve(planFor(args)))) });
    fireEvent.click(screen.getByRole('checkbox', { name: /auch Katalogdatenbanken/ }));
    await act(async () => pending[1]());
    await act(async () => pending[0]());
    expect(screen.getByText('/data/de.lumora.app/catalog.sqlite3')).toBeTruthy();
  });

  test('chosen catalogues switch the catalogues on and are added once; "Auswahl entfernen" empties the list', async () => {
    const { platform } = show({
      uninstall_select_catalogs: () => ['/k/alt.sqlite3', '/k/alt.sqlite3', '/k/neu.db'],
    });
    await screen.findByText('/opt/lumora/bin/lumora');
    fireEvent.click(
      screen.getByRole('button', { name: 'Weitere gespeicherte Katalogdatenbanken auswählen …' }),
    );
    expect(await screen.findByText('2 zusätzlich ausgewählt.')).toBeTruthy();
    await screen.findByText('/k/neu.db');
    expect((calls(platform, 'uninstall_plan').at(-1)?.args as PlanArgs).extraCatalogs).toEqual([
      '/k/alt.sqlite3',
      '/k/neu.db',
    ]);
    expect(screen.getByRole('checkbox', { name: /auch Katalogdatenbanken/ })).toHaveProperty('checked', true);
    fireEvent.click(screen.getByRole('button', { name: 'Auswahl entfernen' }));
    await waitFor(() => expect(screen.queryByText(/zusätzlich ausgewählt/)).toBeNull());
  });

  test('refuses while work runs, shows a failed plan, and Escape closes without executing', async () => {
    const { platform, closed } = show({}, () => true);
    await screen.findByText('/opt/lumora/bin/lumora');
    fireEvent.click(confirmBox());
    fireEvent.click(executeButton());
    expect(screen.getByRole('alert').textContent).toBe(
      'Bitte laufende Bearbeitungen, Übertragungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(closed).toEqual(['closed']);
    expect(calls(platform, 'uninstall_execute')).toHaveLength(0);
    cleanup();

    show({
      uninstall_plan: () => Promise.reject('Deinstallation ist nur aus einer installierten App möglich.'),
    });
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Deinstallation ist nur aus einer installierten App möglich.',
    );
    expect(screen.queryByText('Die Liste wird geprüft …')).toBeNull();
  });

  test('the menu opens it only while no job runs', async () => {
    let running = true;
    const platform = memoryPlatform(
      browsingCore(0, {
        uninstall_plan: (args) => planFor(args),
        thumbnail_progress: () => ({ ...idle, running }),
      }),
    );
    render(<App platform={platform} />);
    await screen.findByText('Der Katalog ist noch leer');
    await waitFor(() => expect(platform.calls.some((c) => c.cmd === 'thumbnail_progress')).toBe(true));
    await act(async () => platform.fire('uninstall', null));
    await waitFor(() =>
      expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(
        'Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
      ),
    );
    expect(screen.queryByRole('dialog', { name: 'Lumora deinstallieren' })).toBeNull();
    running = false;
    await act(async () => platform.fire('thumbnail-progress', { ...idle, running: false }));
    await act(async () => platform.fire('uninstall', null));
    expect(await screen.findByRole('dialog', { name: 'Lumora deinstallieren' })).toBeTruthy();
  });
});
