import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { MemoryPlatform } from '../../platform/memory';
import { startEmptyWindow as start } from '../../test/emptyWindow';
import { statusIs } from '../../test/gridMenu';
import { publishedStatus, pulledStatus } from '../../state/media/trackloomSync';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const calls = (platform: MemoryPlatform, cmd: string) => platform.calls.filter((c) => c.cmd === cmd);

describe('the music player sync from the menu', () => {
  test('the status texts count in German', () => {
    expect(pulledStatus({ playlists: 1, matched_tracks: 1200, missing_tracks: 3 })).toBe(
      'TrackLoom: 1 Playlist geladen, 1.200 Titel gefunden, 3 fehlen',
    );
    expect(publishedStatus({ name: 'Party', tracks: 1 })).toBe(
      'TrackLoom-Playlist „Party“ gesendet: 1 Titel',
    );
  });

  test('the pairing dialog shows the code in upper case, sends it trimmed and stays open on a failure', async () => {
    let answer: string | null = 'Unbekannter Kopplungscode';
    const platform = await start({
      trackloom_pair: () => {
        if (answer) throw answer;
        return { connected: true };
      },
    });
    await act(async () => platform.fire('trackloom-pair', null));
    const dialog = await screen.findByRole('dialog', { name: 'TrackLoom koppeln' });
    expect(dialog.textContent).toContain('Die Kopplung gilt nur für diesen Rechner.');
    const input = screen.getByPlaceholderText('Kopplungscode');
    const button = screen.getByRole('button', { name: 'Koppeln' });
    fireEvent.change(input, { target: { value: '   ' } });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(calls(platform, 'trackloom_pair')).toHaveLength(0);

    fireEvent.change(input, { target: { value: ' ab12 ' } });
    expect(input).toHaveProperty('value', ' AB12 ');
    fireEvent.click(button);
    await statusIs('Unbekannter Kopplungscode');
    expect(screen.getByRole('dialog', { name: 'TrackLoom koppeln' })).toBeTruthy();
    expect(input).toHaveProperty('value', ' AB12 ');

    answer = null;
    fireEvent.change(input, { target: { value: `x${'y'.repeat(80)}` } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await statusIs('TrackLoom gekoppelt');
    expect(calls(platform, 'trackloom_pair').map((c) => c.args)).toEqual([
      { code: 'AB12' },
      { code: `X${'Y'.repeat(63)}` },
    ]);
    expect(screen.queryByRole('dialog', { name: 'TrackLoom koppeln' })).toBeNull();

    // Escape closes it without a call.
    await act(async () => platform.fire('trackloom-pair', null));
    fireEvent.keyDown(await screen.findByPlaceholderText('Kopplungscode'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'TrackLoom koppeln' })).toBeNull());
    expect(calls(platform, 'trackloom_pair')).toHaveLength(2);
  });

  test('pull reloads the collections and reports; publish needs a collection; unpair asks first', async () => {
    const platform = await start({
      trackloom_pull_playlists: () => ({ playlists: 2, matched_tracks: 5, missing_tracks: 1 }),
      trackloom_unpair: () => ({ connected: false }),
    });
    const loadsBefore = calls(platform, 'catalog_info').length;
    await act(async () => platform.fire('trackloom-pull', null));
    await statusIs('TrackLoom: 2 Playlists geladen, 5 Titel gefunden, 1 fehlen');
    expect(calls(platform, 'catalog_info').length).toBeGreaterThan(loadsBefore);

    await act(async () => platform.fire('trackloom-publish', null));
    await statusIs('Zum Senden zuerst eine Sammlung auswählen.');
    expect(calls(platform, 'trackloom_publish_collection')).toHaveLength(0);

    await act(async () => platform.fire('trackloom-unpair', null));
    await screen.findByText(
      'TrackLoom auf diesem Rechner trennen? Die Playlists auf dem Server bleiben erhalten.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await waitFor(() => expect(screen.queryByText(/Die Playlists auf dem Server/)).toBeNull());
    expect(calls(platform, 'trackloom_unpair')).toHaveLength(0);
    await act(async () => platform.fire('trackloom-unpair', null));
    fireEvent.click(await screen.findByRole('button', { name: 'Trennen' }));
    await statusIs('TrackLoom auf diesem Rechner getrennt');
    expect(calls(platform, 'trackloom_unpair')).toHaveLength(1);
  });
});
