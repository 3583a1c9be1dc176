import { expect, test, vi } from 'vitest';
import type { BackendApi } from '../../platform/backendApi';
import type { CollectionTransferResult } from '../../platform/commands';
import {
  exportSelectedCollection,
  exportSelectedSlideshow,
  importCollection,
  type CollectionTransferDeps,
} from './collectionTransfer';

const result = (collections: number, assets: number, missing = 0): CollectionTransferResult =>
  ({ collections, assets, missing_assets: missing }) as CollectionTransferResult;

// The transfer's neighbours as stand-ins: the client's three calls, the text question and the status line.
function deps(answer: string | null, selected: number | null = 7) {
  const calls: string[] = [];
  const status: string[] = [];
  const api = {
    exportCollection: vi.fn(async (id: number, name: string) => {
      calls.push(`export ${id} ${name}`);
      // The bridge rejects with the back end's text.
      return name === 'Voll' ? Promise.reject('Kein Platz mehr') : result(2, 1234);
    }),
    exportCollectionSlideshow: vi.fn(async (id: number) => {
      calls.push(`slideshow ${id}`);
      return result(1, 20, 3);
    }),
    importCollection: vi.fn(async () => {
      calls.push('import');
      return result(3, 40, 2);
    }),
  } as unknown as BackendApi;
  const d: CollectionTransferDeps = {
    api,
    selectedCollectionId: () => selected,
    collections: () => [{ id: 7, name: 'Urlaub' } as never],
    askText: vi.fn(async () => answer),
    showStatus: (text) => status.push(text),
    reloadCollections: vi.fn(async () => {
      calls.push('reload');
    }),
  };
  return { d, calls, status };
}

test.each([
  {
    what: 'no collection selected',
    answer: 'x',
    selected: null,
    calls: [],
    status: ['Bitte zuerst eine Sammlung auswählen'],
  },
  { what: 'the question cancelled', answer: null, selected: 7, calls: [], status: [] },
  {
    what: 'a blank name',
    answer: '   ',
    selected: 7,
    calls: [],
    status: ['Der Exportname darf nicht leer sein'],
  },
  {
    what: 'a name with blanks around it',
    answer: '  Reise ',
    selected: 7,
    calls: ['export 7 Reise'],
    status: ['Sammlung exportiert: 2 Sammlungen, 1.234 Dateien'],
  },
  {
    what: 'a refused export',
    answer: 'Voll',
    selected: 7,
    calls: ['export 7 Voll'],
    status: ['Kein Platz mehr'],
  },
])('export with $what', async ({ answer, selected, calls, status }) => {
  const t = deps(answer, selected);
  await exportSelectedCollection(t.d);
  expect(t.calls).toEqual(calls);
  expect(t.status).toEqual(status);
});

test('the export question starts with the collection name', async () => {
  const t = deps(null);
  await exportSelectedCollection(t.d);
  expect(t.d.askText).toHaveBeenCalledWith(
    expect.objectContaining({ title: 'Sammlung exportieren', value: 'Urlaub' }),
  );
});

test('an import reloads the collections before it reports; a slideshow export names what is missing', async () => {
  const t = deps(null);
  await importCollection(t.d);
  await exportSelectedSlideshow(t.d);
  expect(t.calls).toEqual(['import', 'reload', 'slideshow 7']);
  expect(t.status).toEqual([
    'Sammlung importiert: 3 Sammlungen, 40 Medien, 2 fehlen im Katalog',
    'Diaschau exportiert: 1 Sammlungen, 20 Dateien, 3 fehlen',
  ]);
});
