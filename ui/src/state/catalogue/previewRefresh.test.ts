import { expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { asset } from '../../test/fixtures';
import { createPreviewRefresh, previewRefreshRunning, type PreviewRefreshProgress } from './previewRefresh';

function setup() {
  const release: (() => void)[] = [];
  const platform = memoryPlatform({
    refresh_asset_preview: ({ id }) =>
      id === 2
        ? Promise.reject('Vorschau kaputt')
        : new Promise<null>((resolve) => release.push(() => resolve(null))),
    asset_data: ({ id }) => asset(id, { filename: `bild-${id}.jpg` }),
  });
  const status: string[] = [];
  const refreshed: number[] = [];
  const model = createPreviewRefresh(
    createBackendApi(platform),
    (t) => status.push(t),
    (id) => refreshed.push(id),
  );
  const records: (PreviewRefreshProgress | null)[] = [];
  model.progress.subscribe(() => records.push(model.progress.get()));
  const next = async () => {
    while (release.length === 0) await new Promise((r) => setTimeout(r, 0));
    release.shift()!();
  };
  return { model, status, refreshed, records, next };
}

test('one refresh at a time: its record lives while it runs, the first failure names its file', async () => {
  const { model, status, refreshed, records, next } = setup();
  const run = model.start([1, 2, 3]);
  expect(model.isRunning()).toBe(true);
  await model.start([4]);
  expect(status).toEqual([previewRefreshRunning]);
  await next();
  await next();
  await run;
  expect(refreshed).toEqual([1, 3]);
  expect(status[1]).toBe('1 von 3 Vorschauen fehlgeschlagen. Erste Ursache: bild-2.jpg: Vorschau kaputt');
  expect(records.at(-2)).toEqual({ processed: 3, total: 3, failed: 1 });
  expect(records.at(-1)).toBeNull();
  expect(model.isRunning()).toBe(false);
});

test('a stop takes effect before the next file', async () => {
  const { model, status, refreshed, next } = setup();
  const run = model.start([1, 3, 4]);
  model.stop();
  await next();
  await run;
  expect(refreshed).toEqual([1]);
  expect(status).toEqual(['Vorschau-Aktualisierung gestoppt: 1 von 3 bearbeitet.']);
});
