import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AssetRecord, ResolvedLocation } from '../../platform/commands';
import { asset } from '../../test/fixtures';
import { windowModel } from '../../test/windowModel';
import { addressSaveFailed, autoAddressDelayMs } from './infoPanel';

const place = (path: string, label = path): ResolvedLocation => ({ path, label });

// Runs queued promise work between timer steps, as the page's task loop would.
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function panel(handlers: Parameters<typeof windowModel>[0] = {}) {
  const m = windowModel({
    list_manual_locations: () => [],
    list_location_buckets: () => [],
    ...handlers,
  });
  const detach = m.w.info.attach();
  const lookups = () => m.platform.calls.filter((c) => c.cmd === 'resolve_location');
  return { ...m, info: m.w.info, detach, lookups };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('place search', () => {
  test('a query under three characters never reaches the geocoder', async () => {
    const p = panel({ resolve_location: () => [place('Berlin')] });
    p.info.show(asset(1));
    await p.info.search('  Be ');
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.lookups()).toHaveLength(0);
    expect(p.info.state.get().search.results).toEqual([]);
  });

  test('a second search within a second waits until 1,100 ms after the first', async () => {
    const sent: number[] = [];
    const start = Date.now();
    const p = panel({
      resolve_location: ({ query }) => {
        sent.push(Date.now() - start);
        return [place(`Deutschland › ${query}`)];
      },
    });
    p.info.show(asset(1));
    await p.info.search('Berlin');
    await vi.advanceTimersByTimeAsync(300);
    void p.info.search('Bremen');
    await vi.advanceTimersByTimeAsync(700);
    expect(sent).toEqual([0]);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent).toEqual([0, 1100]);
    await flush();
    expect(p.info.state.get().search.results).toEqual([place('Deutschland › Bremen')]);
    // The same query again comes from the cache, at once.
    await p.info.search('Berlin');
    expect(sent).toHaveLength(2);
    expect(p.info.state.get().search.results).toEqual([place('Deutschland › Berlin')]);
  });

  test('the spacing holds across panel lives and for the automatic address too', async () => {
    const sent: number[] = [];
    const start = Date.now();
    const p = panel({
      resolve_location: () => {
        sent.push(Date.now() - start);
        return [place('Berlin')];
      },
      set_asset_location_address: () => null,
    });
    p.info.show(asset(1));
    await p.info.search('Berlin');
    p.detach();
    p.info.attach();
    p.info.show(asset(2, { gps_latitude: 52.5, gps_longitude: 13.4 }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toEqual([0, 1100]);
  });

  test('an answer for an older search is dropped, as is its error', async () => {
    let answer: (r: ResolvedLocation[]) => void = () => undefined;
    let refuse: (e: string) => void = () => undefined;
    const p = panel({
      resolve_location: ({ query }) =>
        new Promise<ResolvedLocation[]>((resolve, reject) => {
          if (query === 'Berlin') answer = resolve;
          else refuse = reject;
        }),
    });
    p.info.show(asset(1));
    void p.info.search('Berlin');
    await flush();
    p.info.typeAddress('Bremen');
    answer([place('Berlin')]);
    await flush();
    expect(p.info.state.get().search).toMatchObject({ results: [], loading: false, open: true });
    void p.info.search('Bremen');
    await vi.advanceTimersByTimeAsync(1100);
    p.info.closeSearch();
    refuse('Keine Verbindung');
    await flush();
    expect(p.info.state.get().search).toMatchObject({ error: null, open: false });
  });

  test('a failed search shows its text and no results', async () => {
    const p = panel({ resolve_location: () => Promise.reject('Der Ortsdienst antwortet nicht (HTTP 500)') });
    p.info.show(asset(1));
    await p.info.search('Berlin');
    expect(p.info.state.get().search).toMatchObject({
      loading: false,
      searched: true,
      results: [],
      error: 'Der Ortsdienst antwortet nicht (HTTP 500)',
    });
  });
});

describe('address save', () => {
  function saving(stored: (ids: number[], address: string) => AssetRecord | null) {
    const saved: { assetIds: number[]; address: unknown }[] = [];
    const p = panel({
      set_asset_location_addresses: (args) => {
        saved.push(args);
        return null;
      },
      asset_data: ({ id }) => stored([id], String(saved.at(-1)?.address ?? '')),
    });
    return { ...p, saved };
  }

  test('an asset outside the selection saves alone; "Auf Auswahl übertragen" saves for the selection', async () => {
    const p = saving((ids, address) => asset(ids[0], { location_address: address }));
    p.w.sel.set(new Set([2, 3]));
    p.info.show(asset(1));
    await p.info.saveAddress('  Berlin, Mitte ');
    await p.info.saveAddress('Berlin', [2, 3]);
    expect(p.saved).toEqual([
      { assetIds: [1], address: 'Berlin, Mitte' },
      { assetIds: [2, 3], address: 'Berlin' },
    ]);
    expect(p.said).toContain('Adresse gespeichert: 1 Medium');
    expect(p.said).toContain('Adresse gespeichert: 2 Medien');
    expect(p.info.state.get().asset?.location_address).toBe('Berlin, Mitte');
  });

  test('a record read back with another address fails, and the typed text stays dirty', async () => {
    const p = saving((ids) => asset(ids[0], { location_address: 'Alt' }));
    p.info.show(asset(1, { location_address: 'Alt' }));
    p.info.typeAddress('Neu');
    await p.info.saveAddress('Neu');
    const s = p.info.state.get();
    expect(s.saveError).toBe(addressSaveFailed);
    expect(s.saving).toBe(false);
    expect(s.addressText).toBe('Neu');
    expect(s.edit).toMatchObject({ assetId: 1, dirty: true });
    expect(p.said.at(-1)).toBe(addressSaveFailed);
    // The grid reading the old record again does not throw the typed text away.
    p.info.show(asset(1, { location_address: 'Alt' }));
    expect(p.info.state.get().addressText).toBe('Neu');
  });

  test('an empty text removes the address', async () => {
    const p = saving((ids) => asset(ids[0], { location_address: null }));
    p.info.show(asset(1, { location_address: 'Alt' }));
    await p.info.saveAddress('   ');
    expect(p.saved).toEqual([{ assetIds: [1], address: '' }]);
    expect(p.said).toContain('Adresse entfernt: 1 Medium');
    expect(p.info.state.get().edit?.dirty).toBe(false);
  });
});

describe('automatic address', () => {
  const located = (id: number) =>
    asset(id, { gps_latitude: 52.52, gps_longitude: 13.405, location_address: null });

  test('an asset that stays focused is asked once per panel life, and again after a failure', async () => {
    let fails = true;
    const stored: unknown[] = [];
    const p = panel({
      resolve_location: () =>
        fails ? Promise.reject('Zeitüberschreitung') : [place('Berlin', 'Mitte, Berlin')],
      set_asset_location_address: (args) => {
        stored.push(args);
        return null;
      },
    });
    p.info.show(located(1));
    await vi.advanceTimersByTimeAsync(autoAddressDelayMs);
    expect(p.lookups()).toHaveLength(1);
    expect(stored).toEqual([]);
    fails = false;
    p.info.show(asset(2));
    p.info.show(located(1));
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.lookups()).toHaveLength(2);
    expect(stored).toEqual([{ assetId: 1, address: 'Mitte, Berlin' }]);
    expect(p.info.state.get().addressText).toBe('Mitte, Berlin');
    // Focused again in the same life: not asked again, even while the address is still blank.
    p.info.show(asset(2));
    p.info.show(located(1));
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.lookups()).toHaveLength(2);
    // A new life of the panel asks again.
    p.detach();
    p.info.attach();
    p.info.show(located(1));
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.lookups()).toHaveLength(3);
  });

  test('arrow-key browsing past located assets sends nothing', async () => {
    const p = panel({ resolve_location: () => [place('Berlin')], set_asset_location_address: () => null });
    for (let id = 1; id <= 10; id++) {
      p.info.show(located(id));
      await vi.advanceTimersByTimeAsync(120);
    }
    expect(p.lookups()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(autoAddressDelayMs);
    expect(p.lookups().map((c) => c.args)).toEqual([{ query: '', latitude: 52.52, longitude: 13.405 }]);
  });
});

describe('edits', () => {
  test('keywords a, b to a, c is one change with undo; a, b to c is refused', async () => {
    const calls: unknown[] = [];
    const snapshots = [{ id: 1, keywords: 'a, b' }];
    const p = panel({
      asset_keyword_snapshots: () => snapshots,
      modify_asset_keywords: (args) => {
        calls.push(['modify', args]);
        return null;
      },
      restore_asset_keyword_snapshots: (args) => {
        calls.push(['restore', args]);
        return null;
      },
    });
    p.info.show(asset(1, { keywords: 'a, b' }));
    await p.info.modifyKeywords('a, c');
    expect(calls).toEqual([['modify', { assetIds: [1], previous: 'b', replacement: 'c' }]]);
    expect(p.said.at(-1)).toBe('Schlagwort geändert: 1 Medium');
    await p.w.history.undo();
    expect(calls.at(-1)).toEqual(['restore', { snapshots }]);

    await p.info.modifyKeywords('c');
    expect(p.said.at(-1)).toBe('Löschen + Ergänzen in einem Schritt nicht möglich');
    await p.info.modifyKeywords('A; B');
    expect(p.said.at(-1)).toBe('Keine Tag-Änderung erkannt');
    expect(calls).toHaveLength(2);
  });

  test('date, replaced keywords and audio tags go to the selection', async () => {
    const calls: unknown[] = [];
    const log =
      (name: string) =>
      (args: unknown): null => {
        calls.push([name, args]);
        return null;
      };
    const p = panel({
      set_asset_manual_date: log('date'),
      asset_keyword_snapshots: () => [],
      set_asset_keywords: log('keywords'),
      set_audio_metadata: log('tag'),
    });
    p.w.sel.set(new Set([4, 5, 6]));
    p.info.show(asset(4));
    await p.info.setManualDate('12.03.2021');
    await p.info.replaceKeywords('Urlaub, See');
    await p.info.setAudioTag('album', 'Live');
    expect(calls).toEqual([
      ['date', { assetIds: [4, 5, 6], date: '12.03.2021' }],
      ['keywords', { assetIds: [4, 5, 6], keywords: 'Urlaub, See', append: false }],
      ['tag', { assetIds: [4, 5, 6], field: 'album', value: 'Live' }],
    ]);
    expect(p.said).toEqual(
      expect.arrayContaining([
        'Datum gespeichert: 3 Medien',
        'Schlagworte ersetzt: 3 Medien',
        'Audio-Tag gespeichert: 3 Titel',
      ]),
    );
  });

  test('a refused date goes to the status line', async () => {
    const p = panel({ set_asset_manual_date: () => Promise.reject('Ungültiges Datum: 31.02.2021') });
    p.info.show(asset(1));
    await p.info.setManualDate('31.02.2021');
    expect(p.said.at(-1)).toBe('Ungültiges Datum: 31.02.2021');
  });
});

describe('details', () => {
  test('an audio file reads its technical data, analysis and lyrics; a late answer for another file is dropped', async () => {
    let lateAnswer: (v: null) => void = () => undefined;
    const song = (id: number) => asset(id, { extension: 'mp3', filename: `lied-${id}.mp3` });
    const p = panel({
      audio_technical_metadata: ({ assetId }) =>
        assetId === 1
          ? new Promise((resolve) => (lateAnswer = resolve))
          : { format: 'mp3', codec: 'mp3', sample_rate: 44100, bit_rate: 192000 },
      audio_analysis: () => Promise.reject('keine Analyse'),
      audio_text_track: () => 'Erste Zeile',
    });
    p.info.show(song(1));
    p.info.show(song(2));
    await flush();
    lateAnswer(null);
    await flush();
    expect(p.info.state.get().details).toEqual({
      assetId: 2,
      audio: { format: 'mp3', codec: 'mp3', sample_rate: 44100, bit_rate: 192000 },
      video: null,
      analysis: null,
      textTrack: 'Erste Zeile',
    });
    // The same file read again by the grid is not asked again.
    p.info.show(song(2));
    await flush();
    expect(p.platform.calls.filter((c) => c.cmd === 'audio_text_track')).toHaveLength(2);
  });
});
