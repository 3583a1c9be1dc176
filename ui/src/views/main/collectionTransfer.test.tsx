import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { startEmptyWindow as start } from '../../test/emptyWindow';
import { statusIs } from '../../test/gridMenu';
import type { CollectionTransferResult } from '../../platform/commands';
import {
  exportedStatus,
  importedStatus,
  slideshowExportedStatus,
  slideshowImportedStatus,
} from '../../state/editing/collectionTransfer';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('collection export and import from the menu', () => {
  test.each([
    [
      { path: '/x', collections: 1200, assets: 3, missing_assets: 0 },
      'Sammlung importiert: 1.200 Sammlungen, 3 Medien',
    ],
    [
      { path: '/x', collections: 1, assets: 0, missing_assets: 2500 },
      'Sammlung importiert: 1 Sammlungen, 0 Medien, 2.500 fehlen im Katalog',
    ],
  ])('the status of an import %#', (result, expected) => expect(importedStatus(result)).toBe(expected));

  test('the status of an export counts collections and files', () =>
    expect(exportedStatus({ path: '/x', collections: 2, assets: 1001, missing_assets: 0 })).toBe(
      'Sammlung exportiert: 2 Sammlungen, 1.001 Dateien',
    ));

  test('the import reloads and reports; its failure is the status; an export needs a collection', async () => {
    let answer: CollectionTransferResult | string = {
      path: '/m.json',
      collections: 3,
      assets: 10,
      missing_assets: 1,
    };
    const platform = await start({
      import_collection: () => {
        if (typeof answer === 'string') throw answer;
        return answer;
      },
    });
    await act(async () => platform.fire('import-collection', null));
    await statusIs('Sammlung importiert: 3 Sammlungen, 10 Medien, 1 fehlen im Katalog');
    expect(platform.calls.map((c) => c.cmd)).toContain('import_collection');

    answer = 'Unbekanntes Sammlungsformat';
    await act(async () => platform.fire('import-collection', null));
    await statusIs('Unbekanntes Sammlungsformat');

    await act(async () => platform.fire('export-collection', null));
    await statusIs('Bitte zuerst eine Sammlung auswählen');
    expect(platform.calls.map((c) => c.cmd)).not.toContain('export_collection');
  });

  test.each([
    [{ path: '/s', collections: 1, assets: 1200, missing_assets: 0 }, 'Diaschau importiert: 1.200 Dateien'],
    [
      { path: '/s', collections: 1, assets: 4, missing_assets: 2 },
      'Diaschau importiert: 4 Dateien, 2 bitte händisch zuordnen',
    ],
  ])('the status of a slideshow import %#', (result, expected) =>
    expect(slideshowImportedStatus(result)).toBe(expected),
  );

  test('the status of a slideshow export counts collections, files and what is missing', () =>
    expect(slideshowExportedStatus({ path: '/s', collections: 2, assets: 1001, missing_assets: 3 })).toBe(
      'Diaschau exportiert: 2 Sammlungen, 1.001 Dateien, 3 fehlen',
    ));

  test('the slideshow import reloads and reports; the export needs a collection', async () => {
    const platform = await start({
      import_slideshow: () => ({ path: '/Show', collections: 1, assets: 7, missing_assets: 0 }),
    });
    await act(async () => platform.fire('import-slideshow', null));
    await statusIs('Diaschau importiert: 7 Dateien');
    expect(platform.calls.map((c) => c.cmd)).toContain('import_slideshow');

    await act(async () => platform.fire('export-collection-slideshow', null));
    await statusIs('Bitte zuerst eine Sammlung auswählen');
    expect(platform.calls.map((c) => c.cmd)).not.toContain('export_collection_slideshow');
  });
});
