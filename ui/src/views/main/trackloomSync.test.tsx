import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { MemoryPlatform } from '../../platform/memory';
import { startEmptyWindow as start } from '../../test/emptyWindow';
import { statusIs } from '../../test/gridMenu';
import { publishedStatus, pulledStatus } from '../../state/trackloomSync';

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

  test('pairing asks for the code in upper case and cannot send an empty one', async () => {
    let answer: string | null = null;
    const platform = await start({
      trackloom_pair: () => {
        if (answer) throw answer;
        return { connected: true };
      },
    });
    await act(async () => platform.fire('trackloom-pair', null));
    const input = await screen.findByLabelText(/Kopplungscode/);
    const button = screen.getByRole('button', { name: 'Koppeln' });
    fireEvent.change(input, { target: { value: '   ' } });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(calls(platform, 'trackloom_pair')).toHaveLength(0);
    fireEvent.change(input, { target: { value: ' ab12 ' } });
    expect(input).toHaveProperty('value', ' AB12 ');
    fireEvent.click(button);
    await statusIs('TrackLoom gekoppelt');
    expect(calls(platform, 'trackloom_pair')[0].args).toEqual({ code: ' AB12 ' });
    expect(screen.queryByLabelText(/Kopplungscode/)).toBeNull();
  });

  test('a refused code keeps the pairing dialog open with the reason, for another try', async () => {
    let answer: string | null = 'Unbekannter Kopplungscode';
    const platform = await start({
      trackloom_pair: () => {
        if (answer) throw answer;
        return { connected: true };
      },
    });
    await act(async () => platform.fire('trackloom-pair', null));
    const input = await screen.findByLabelText(/Kopplungscode/);
    fireEvent.change(input, { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Koppeln' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Unbekannter Kopplungscode');
    expect(screen.getByLabelText(/Kopplungscode/)).toHaveProperty('value', 'X');

    answer = null;
    fireEvent.change(input, { target: { value: 'y7' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await statusIs('TrackLoom gekoppelt');
    expect(screen.queryByLabelText(/Kopplungscode/)).toBeNull();
    expect(calls(platform, 'trackloom_pair').map((c) => c.args)).toEqual([{ code: 'X' }, { code: 'Y7' }]);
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
