import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryPlatform } from '../platform/memory';
import { browsingCore, stats } from '../test/fixtures';
import { getMediaBase, setMediaBase } from '../platform/media';
import { App } from './App';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  setMediaBase(null);
  vi.useRealTimers();
});

describe('start-up gates', () => {
  test('a failing catalogue shows its message with a retry that starts over', async () => {
    let fail = true;
    const platform = memoryPlatform(
      browsingCore(0, { initialize_app: () => (fail ? Promise.reject('Katalog ist gesperrt') : null) }),
    );
    render(<App platform={platform} />);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Katalog ist gesperrt');
    expect(document.querySelector('.app-shell')).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }));
    await screen.findByText('Der Katalog ist noch leer');
    expect(platform.calls.filter((c) => c.cmd === 'initialize_app')).toHaveLength(2);
  });

  test('the uninstall menu item opens its dialog over a failed start-up, and only once the main window answers it', async () => {
    const plan = { token: 't', targets: ['/opt/lumora'], retained: [], notes: [] };
    const platform = memoryPlatform(
      browsingCore(0, {
        initialize_app: () => Promise.reject('Katalog ist gesperrt'),
        uninstall_plan: () => plan,
      }),
    );
    render(<App platform={platform} />);
    await screen.findByRole('alert');
    platform.fire('uninstall', null as never);
    await screen.findByText('/opt/lumora');
    cleanup();
    const main = memoryPlatform(browsingCore(0, { uninstall_plan: () => plan }));
    render(<App platform={main} />);
    await screen.findByText('Der Katalog ist noch leer');
    main.fire('uninstall', null as never);
    await screen.findByText('/opt/lumora');
    expect(main.calls.filter((c) => c.cmd === 'uninstall_plan')).toHaveLength(1);
  });

  test('without a media server yet the window still opens; a failing one stops at its message', async () => {
    render(<App platform={memoryPlatform(browsingCore(0))} />);
    await screen.findByText('Der Katalog ist noch leer');
    expect(getMediaBase()).toBeNull();
    cleanup();
    render(
      <App
        platform={memoryPlatform(browsingCore(0, { media_server_base: () => Promise.reject('Port belegt') }))}
      />,
    );
    expect((await screen.findByText('Port belegt')).getAttribute('role')).toBe('status');
    cleanup();
    render(
      <App
        platform={memoryPlatform(browsingCore(0, { media_server_base: () => 'http://127.0.0.1:9/t/' }))}
      />,
    );
    await screen.findByText('Der Katalog ist noch leer');
    expect(getMediaBase()).toBe('http://127.0.0.1:9/t/');
  });
});

describe('main window', () => {
  test('the empty catalogue offers the first folder only when adding folders is built', async () => {
    render(<App platform={memoryPlatform(browsingCore(0))} />);
    await screen.findByText('Der Katalog ist noch leer');
    expect(screen.queryByRole('button', { name: 'Ersten Medienordner auswählen' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Ordner hinzufügen' })).toBeNull();
    cleanup();
    const probe = () => Promise.reject('invalid args');
    render(<App platform={memoryPlatform(browsingCore(0, { choose_folder: probe, start_import: probe }))} />);
    await screen.findByRole('button', { name: 'Ersten Medienordner auswählen' });
    expect(screen.getByRole('button', { name: 'Ordner hinzufügen' })).toBeTruthy();
  });

  test('start-up retries a failing load three times, 400 ms apart, then reports it', async () => {
    const platform = memoryPlatform(
      browsingCore(3, { catalog_info: () => Promise.reject('Datenbank ist beschädigt') }),
    );
    const started = Date.now();
    render(<App platform={platform} />);
    const dialog = await screen.findByRole('dialog', { name: 'Meldung' }, { timeout: 10000 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(1200);
    expect(platform.calls.filter((c) => c.cmd === 'catalog_info')).toHaveLength(4);
    expect(dialog.textContent).toContain('Katalog konnte nicht geladen werden: Datenbank ist beschädigt');
  });

  test('dividers move by key, are stored, and "Standard" returns the automatic width', async () => {
    window.innerWidth = 1440;
    render(<App platform={memoryPlatform(browsingCore(0))} />);
    await screen.findByText('Der Katalog ist noch leer');
    const shell = document.querySelector<HTMLElement>('.app-shell')!;
    const source = screen.getByRole('separator', { name: 'Trenner zwischen Source und Grid' });
    const target = screen.getByRole('separator', { name: 'Trenner zwischen Grid und Target' });
    expect(shell.style.getPropertyValue('--source-pane-width')).toBe('250px');
    fireEvent.keyDown(source, { key: 'ArrowRight' });
    fireEvent.keyDown(target, { key: 'ArrowLeft' });
    expect(shell.style.getPropertyValue('--source-pane-width')).toBe('260px');
    expect(shell.style.getPropertyValue('--target-pane-width')).toBe('280px');
    expect(localStorage.getItem('lumora-source-pane-width-v1')).toBe('260');
    fireEvent.contextMenu(source, { clientX: 2000, clientY: 5 });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Standard' }));
    expect(localStorage.getItem('lumora-source-pane-width-v1')).toBeNull();
    expect(shell.style.getPropertyValue('--source-pane-width')).toBe('250px');
  });

  test('a stored palette colours the window', async () => {
    localStorage.setItem(
      'lumora-color-palette-v1',
      JSON.stringify({ gridBackground: '#101010', sidebar: 'dunkel' }),
    );
    render(<App platform={memoryPlatform(browsingCore(0))} />);
    await screen.findByText('Der Katalog ist noch leer');
    const shell = document.querySelector<HTMLElement>('.app-shell')!;
    expect(shell.style.getPropertyValue('--grid-background')).toBe('#101010');
    expect(shell.style.getPropertyValue('--app-accent-dark')).toBe('#172330');
  });

  test('the grid renders only visible rows and requests the pages it shows', async () => {
    const platform = memoryPlatform(browsingCore(100000));
    render(<App platform={platform} />);
    await waitFor(() =>
      expect(document.querySelectorAll('.asset-card:not(.placeholder)').length).toBeGreaterThan(0),
    );
    // 800 × 600 until measured: 3 columns of 210 px at zoom 1, rows 0..7 with overscan.
    const cards = document.querySelectorAll('.asset-card');
    expect(cards.length).toBeLessThanOrEqual(5 * 10);
    expect(screen.getByText('100.000 Dateien · 195,3 MB · 0:00 h')).toBeTruthy();
    const pages = platform.calls.filter(
      (c) => c.cmd === 'list_assets' && (c.args as { limit: number }).limit === 200,
    );
    expect(pages.map((c) => (c.args as { offset: number }).offset)).toEqual([0]);
  });

  test('the status line and the catalogue total', async () => {
    render(<App platform={memoryPlatform(browsingCore(12, { catalog_stats: () => stats(40) }))} />);
    await waitFor(() => expect(document.querySelector('.status-left')!.textContent).toContain('Gesamt: 40'));
    expect(document.querySelector('.status-left')!.textContent).toContain('Auswahl: 0');
  });
});
