import { describe, expect, it } from 'vitest';
import { asset } from '../test/fixtures';
import { settle, windowModel } from '../test/windowModel';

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
});
