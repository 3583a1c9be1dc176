import { describe, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import type { GeneratedOutput } from '../../platform/records';
import { asset } from '../../test/fixtures';
import { generationLabel, generationText, mapsDoneText, mapsStartText } from '../../model/textureMaps';
import { createTextureMaps, shownMapKind } from './textureMaps';

const out = (id: number, name: string): GeneratedOutput => ({ path: `/fotos/${name}`, asset_id: id });

function setup(selection: number[] = [], opts: { hold?: boolean; fail?: string } = {}) {
  const calls: string[] = [];
  const waiting: (() => void)[] = [];
  const answer = <T>(value: T) =>
    opts.hold ? new Promise<T>((resolve) => waiting.push(() => resolve(value))) : Promise.resolve(value);
  const records = [asset(1), asset(2, { extension: 'mp4' }), asset(3, { extension: 'png' })];
  const platform = memoryPlatform({
    list_assets: ({ assetIds }) => records.filter((r) => assetIds?.includes(r.id)),
    generate_normal_maps: ({ assetIds }) => {
      calls.push(`normal ${assetIds.join(',')}`);
      if (opts.fail) return Promise.reject(opts.fail);
      return answer(assetIds.flatMap((id) => [5, 10, 20].map((s) => out(id * 100 + s, `b${id}-N${s}.png`))));
    },
    generate_specular_maps: ({ assetIds }) => {
      calls.push(`specular ${assetIds.join(',')}`);
      return answer(assetIds.map((id) => out(id * 100 + 1, `b${id}-specular.png`)));
    },
  });
  const status: string[] = [];
  const failures: string[] = [];
  const dropped: number[][] = [];
  const revealed: number[] = [];
  const maps = createTextureMaps({
    api: createBackendApi(platform),
    selection: () => new Set(selection),
    showStatus: (t) => status.push(t),
    showFailure: (t) => failures.push(t),
    dropThumbnails: (ids) => dropped.push([...ids]),
    reload: async () => void calls.push('reload'),
    reveal: (id) => revealed.push(id),
    nextFrame: async () => void calls.push('frame'),
  });
  // Answers every held call until the runs are over.
  const settle = async (runs: Promise<void>[]) => {
    let done = false;
    void Promise.all(runs).then(() => (done = true));
    while (!done) {
      waiting.splice(0).forEach((resolve) => resolve());
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { maps, calls, status, failures, dropped, revealed, settle };
}

describe('map generation from the main window', () => {
  test('texture maps: the selection’s pictures, normal then specular maps, the last one revealed', async () => {
    const s = setup([3, 2, 1]);
    await s.maps.run('texture', asset(1));
    expect(s.calls).toEqual(['frame', 'normal 3,1', 'specular 3,1', 'reload']);
    expect(s.status).toEqual([
      'Textur-Maps N5, N10, N20 und Specular werden für 2 Bilder erzeugt …',
      'Textur-Maps fertig: 8 PNG-Varianten · b1-specular.png',
    ]);
    expect(s.dropped).toEqual([[305, 310, 320, 105, 110, 120, 301, 101]]);
    expect(s.revealed).toEqual([101]);
    expect(s.maps.state.get()).toEqual({ normal: false, texture: false, specular: false });
  });

  test.each([
    ['outside the selection: the asset alone', [3], 'normal 1', '1 Bild', '3 PNG-Varianten · b1-N20.png'],
    ['in a selection of two pictures', [1, 3], 'normal 1,3', '2 Bilder', '6 PNG-Varianten · b3-N20.png'],
  ])('normal maps of an asset %s', async (_, selection, call, pictures, made) => {
    const s = setup(selection);
    await s.maps.run('normal', asset(1));
    expect(s.calls).toEqual(['frame', call, 'reload']);
    expect(s.status).toEqual([
      `Normal Maps N5, N10 und N20 werden für ${pictures} erzeugt …`,
      `Normal Maps fertig: ${made}`,
    ]);
  });

  test.each([
    ['normal', ['specular']],
    ['texture', []],
    ['specular', ['normal']],
  ] as const)('while %s maps run, only %j may start', async (first, allowed) => {
    const s = setup([], { hold: true });
    const runs = [s.maps.run(first, asset(1))];
    for (const kind of ['normal', 'texture', 'specular'] as const) runs.push(s.maps.run(kind, asset(3)));
    await s.settle(runs);
    expect(s.calls.filter((c) => c.endsWith(' 3')).map((c) => c.split(' ')[0])).toEqual(allowed);
    expect(s.maps.state.get()).toEqual({ normal: false, texture: false, specular: false });
  });

  test('a failure goes to the status line and the message box and frees the guard', async () => {
    const s = setup([], { fail: 'Normal Maps brauchen ein Bild mit Bildpunkten' });
    await s.maps.run('texture', asset(1));
    expect(s.failures).toEqual(['Normal Maps brauchen ein Bild mit Bildpunkten']);
    expect(s.calls).not.toContain('specular 1');
    expect(s.revealed).toEqual([]);
    expect(s.maps.state.get().texture).toBe(false);
  });

  test('a selection without pictures makes nothing', async () => {
    const s = setup([2]);
    await s.maps.run('specular', asset(2, { extension: 'mp4' }));
    expect(s.calls).toEqual([]);
    expect(s.status).toEqual([]);
  });
});

describe('map texts', () => {
  test.each([
    ['normal', 1, 'Normal Maps N5, N10 und N20 werden für 1 Bild erzeugt …'],
    ['specular', 1234, 'Specular Map wird für 1.234 Bilder erzeugt …'],
  ] as const)('%s start text for %d', (kind, n, text) => expect(mapsStartText(kind, n)).toBe(text));

  test('done texts count the files and name the last, else a new variant', () => {
    expect(mapsDoneText('specular', [])).toBe('Specular Maps fertig: 0 PNG-Varianten · neue Variante');
    expect(mapsDoneText('normal', [out(1, 'a-N5.png'), out(2, 'a-N10.png')])).toBe(
      'Normal Maps fertig: 2 PNG-Varianten · a-N10.png',
    );
  });

  test('the overlay shows levels, or that the map is being made', () => {
    expect(generationText(generationLabel('normal'))).toBe('Normal Maps: Stufen 5 · 10 · 20');
    expect(generationText(generationLabel('texture'))).toBe('Textur-Maps: Stufen 5 · 10 · 20');
    expect(generationText(generationLabel('specular'))).toBe('Specular Map wird erzeugt …');
    expect(shownMapKind({ normal: true, texture: false, specular: true })).toBe('normal');
  });
});
