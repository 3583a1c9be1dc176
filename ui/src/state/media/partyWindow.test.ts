import { describe, expect, it, vi } from 'vitest';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';

// The list of the window holds assets 1…50 (ids in order).
describe('Aktuell', () => {
  it('marks the playing track in the grid, focused and anchored', async () => {
    const m = windowModel({ asset_data: ({ id }) => asset(id), playable_audio_path: () => null });
    m.showList();
    void m.w.party.playTrack(asset(7, { extension: 'mp3' }));
    await m.w.currentMedium.show();
    expect(m.now().sel).toMatchObject({ focusedIndex: 6, rangeAnchor: 6 });
    expect(m.said.at(-1)).toBe('Aktuelles Medium im Raster markiert.');
    m.w.party.stopAll();
  });

  it.each([
    ['no medium at all', null, {}, 'Kein aktuelles Medium vorhanden.'],
    [
      'a track no longer in the catalogue',
      77,
      { asset_data: () => null },
      'Das aktuelle Medium ist nicht mehr im Katalog.',
    ],
  ] as const)('says so for %s', async (_, trackId, handlers, text) => {
    const m = windowModel({ ...handlers, playable_audio_path: () => null });
    m.showList();
    if (trackId !== null) void m.w.party.playTrack(asset(trackId, { extension: 'mp3' }));
    await m.w.currentMedium.show();
    await settle();
    expect(m.said).toContain(text);
    m.w.party.stopAll();
  });

  it('in the time view moves the grid to the day of a track outside it', async () => {
    const m = windowModel({ asset_data: ({ id }) => asset(id, { captured_at: 1700000000 }) });
    m.showList();
    m.w.pane.set.sourceMode('time');
    void m.w.party.playTrack(asset(77, { extension: 'mp3' }));
    await m.w.currentMedium.show();
    expect(m.now().pane.activeTimeKey).toMatch(/^2023-11-1[45]$/);
    expect(m.now().view.sortOrder).toBe('captured_asc');
    expect([...m.now().sel.selection]).toEqual([77]);
    expect(m.said.at(-1)).toBe('Aktuelles Medium im Zeitraster angezeigt.');
    m.w.party.stopAll();
  });
});

describe('the viewer and the window player', () => {
  it('a video in the viewer stops the player', async () => {
    const m = windowModel({ asset_data: ({ id }) => asset(id) });
    m.showList();
    await m.w.party.startListPlayback(asset(3, { extension: 'mp3' }));
    expect(m.w.party.state.get().currentId).toBe(3);
    m.w.opening.state.update((s) => ({ ...s, viewer: { asset: asset(4, { extension: 'mp4' }), index: 3 } }));
    await settle();
    expect(m.w.party.state.get()).toMatchObject({ currentId: null, listActive: false });
  });
  const openInViewer = async (
    m: ReturnType<typeof windowModel>,
    shown: ReturnType<typeof asset>,
    index: number,
  ) => {
    m.w.opening.state.update((s) => ({ ...s, viewer: { asset: shown, index } }));
    await settle();
  };

  it('an audio file opened in the viewer becomes the track, the list going on from it', async () => {
    const m = windowModel({ asset_data: ({ id }) => asset(id, { extension: 'mp3' }) });
    m.showList();
    await openInViewer(m, asset(5, { extension: 'mp3' }), 4);
    expect(m.w.party.state.get()).toMatchObject({ currentId: 5, listActive: true, listIndex: 4 });
    // The same track opened again, or a fresh record of it, keeps it running: no new start.
    const started = m.w.party.current().getAttribute('src');
    m.w.opening.refreshShown(asset(5, { extension: 'mp3', rating: 4 }));
    m.w.opening.close();
    await openInViewer(m, asset(5, { extension: 'mp3' }), 4);
    expect(m.w.party.state.get().currentId).toBe(5);
    expect(m.w.party.current().getAttribute('src')).toBe(started);
    m.w.party.stopAll();
  });

  it('without list mode the file plays alone, unless it already is the track', async () => {
    const m = windowModel({ asset_data: ({ id }) => asset(id, { extension: 'mp3' }) });
    m.showList();
    m.w.party.setListMode(false);
    await openInViewer(m, asset(8, { extension: 'mp3' }), 7);
    expect(m.w.party.state.get()).toMatchObject({ currentId: 8, listActive: false });
    const playTrack = vi.spyOn(m.w.party, 'playTrack');
    m.w.opening.close();
    await openInViewer(m, asset(8, { extension: 'mp3' }), 7);
    expect(playTrack).not.toHaveBeenCalled();
    m.w.party.stopAll();
  });
});
