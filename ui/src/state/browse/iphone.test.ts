import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { FolderEntry, Json } from '../../platform/commands';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { iphoneRecords, type IPhoneFile } from '../../model/iphone';
import type { Answer } from '../window/dialogs';
import {
  createIPhoneSource,
  downloadProgressLingerMs,
  listingDelayMs,
  listingRetries,
  listingRetryMs,
  partialListingRepeatMs,
  type IPhoneOptions,
} from './iphone';

const file = (id: string, downloaded = false) =>
  ({
    id,
    filename: `${id}.JPG`,
    width: 4,
    height: 3,
    fileSize: 10,
    createdAt: 0,
    duration: 0,
    downloaded,
  }) as IPhoneFile | Record<string, unknown>;
const listing = (files: ReturnType<typeof file>[], catalogPercent = 100) =>
  ({ deviceName: 'iPhone von Kim', catalogPercent, files }) as unknown as Json;
const bilder: FolderEntry = {
  path: '/home/kim/Bilder',
  parent_path: null,
  name: 'Bilder',
  depth: 0,
  asset_count: 0,
  is_missing: false,
  is_trash: false,
};

function setup(handlers: Handlers, answers: Answer[] = []) {
  const platform = memoryPlatform(handlers);
  const log: string[] = [];
  const options: IPhoneOptions = {
    api: createBackendApi(platform),
    folders: [bilder],
    deselect: (ids) => log.push(`deselect ${ids.join(',')}`),
    showStatus: (t) => log.push(`status ${t}`),
    ask: async () => answers.shift() ?? 'cancel',
    clearSelection: () => log.push('cleared'),
    applyImport: () => log.push('import applied'),
  };
  const source = createIPhoneSource(() => options);
  const listCalls = () => platform.calls.filter((c) => c.cmd === 'iphone_list_files').length;
  return { platform, source, log, listCalls };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('listing', () => {
  test('asks after a short delay, again while the device is still handing over, and stops at 100 %', async () => {
    let percent = 40;
    const { source, listCalls } = setup({ iphone_list_files: () => listing([file('a')], percent) });
    source.start();
    expect(source.state.get().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(listingDelayMs - 1);
    expect(listCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(source.state.get()).toMatchObject({ loading: false, error: null });
    expect(source.state.get().listing?.catalogPercent).toBe(40);
    percent = 100;
    await vi.advanceTimersByTimeAsync(partialListingRepeatMs);
    expect(listCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(partialListingRepeatMs * 3);
    expect(listCalls()).toBe(2);
  });

  test('a failing device is asked again a few times, then its error is shown', async () => {
    const { source, listCalls } = setup({
      iphone_list_files: () => {
        throw 'Kein iPhone verbunden';
      },
    });
    source.start();
    await vi.advanceTimersByTimeAsync(listingDelayMs + listingRetryMs * listingRetries);
    expect(listCalls()).toBe(listingRetries + 1);
    expect(source.state.get()).toMatchObject({
      loading: false,
      error: 'Kein iPhone verbunden',
      listing: null,
    });
  });

  test('an answer that arrives after leaving the source is dropped', async () => {
    let answer: (value: Json) => void = () => undefined;
    const { source } = setup({ iphone_list_files: () => new Promise<Json>((r) => (answer = r)) });
    source.start();
    await vi.advanceTimersByTimeAsync(listingDelayMs);
    source.stop();
    answer(listing([file('a')]));
    await vi.runAllTimersAsync();
    expect(source.state.get().listing).toBeNull();
  });

  test('a new year clears the month; both are remembered for the next start', () => {
    const { source } = setup({});
    source.setMonth('03');
    source.setYear('2025');
    expect(source.state.get()).toMatchObject({ year: '2025', month: '' });
    source.setMonth('02');
    expect(setup({}).source.state.get()).toMatchObject({ year: '2025', month: '02' });
  });
});

describe('download and delete', () => {
  const records = iphoneRecords([file('a'), file('b'), file('c')] as IPhoneFile[]);

  async function listed(handlers: Handlers, answers: Answer[] = []) {
    const s = setup(
      { iphone_list_files: () => listing([file('a'), file('b'), file('c')]), ...handlers },
      answers,
    );
    s.source.start();
    await vi.advanceTimersByTimeAsync(listingDelayMs);
    return s;
  }

  test('one call per item: a failed item costs only itself, then a folder outside the sources is imported', async () => {
    const { source, log, platform } = await listed({
      choose_folder: () => '/tmp/Telefon',
      iphone_download_files: ({ itemIds }) => {
        if (itemIds[0] === 'b') throw 'Übertragung abgebrochen';
        return 1 as unknown as Json;
      },
      start_import: () => null,
      import_progress: () => ({ running: true }) as never,
    });
    const seen: unknown[] = [];
    source.state.subscribe(() => seen.push(source.state.get().progress));
    await source.download(records);
    const calls = platform.calls.filter((c) => c.cmd === 'iphone_download_files');
    expect(calls.map((c) => (c.args as { itemIds: string[] }).itemIds)).toEqual([['a'], ['b'], ['c']]);
    expect(seen).toContainEqual({ done: 3, total: 3, downloaded: 2 });
    expect(log).toEqual([
      `deselect ${records[0].id}`,
      `deselect ${records[2].id}`,
      'status 2 Dateien vom iPhone geladen. 1 nicht geladen.',
      'import applied',
    ]);
    expect(source.state.get().listing?.files?.map((f) => f.downloaded)).toEqual([true, false, true]);
    expect(platform.calls.some((c) => c.cmd === 'start_import')).toBe(true);
    expect(source.state.get().downloading).toBe(false);
    await vi.advanceTimersByTimeAsync(downloadProgressLingerMs);
    expect(source.state.get().progress).toBeNull();
  });

  test('into a source folder the folder is refreshed instead; no folder chosen, nothing loads', async () => {
    let folder: string | null = `${bilder.path}/iPhone`;
    const { source, platform } = await listed({
      choose_folder: () => folder,
      iphone_download_files: () => 1 as unknown as Json,
      start_import: () => null,
      import_progress: () => ({ running: true }) as never,
    });
    await source.download(records.slice(0, 1));
    const imports = platform.calls.filter((c) => c.cmd === 'start_import');
    expect(imports.map((c) => c.args)).toEqual([{ path: `${bilder.path}/iPhone`, refresh: true }]);
    folder = null;
    await source.download(records.slice(1, 2));
    expect(platform.calls.filter((c) => c.cmd === 'iphone_download_files')).toHaveLength(1);
  });

  test('deleting asks first; a cancel deletes nothing, a confirmation drops the items from the listing', async () => {
    const { source, log, platform } = await listed(
      { iphone_delete_files: ({ itemIds }) => itemIds.length as unknown as Json },
      ['cancel', 'confirm'],
    );
    await source.remove(records.slice(0, 2));
    expect(platform.calls.some((c) => c.cmd === 'iphone_delete_files')).toBe(false);
    await source.remove(records.slice(0, 2));
    expect(source.state.get().listing?.files?.map((f) => f.id)).toEqual(['c']);
    expect(log).toEqual(['cleared', 'status 2 Dateien auf dem iPhone gelöscht.']);
  });
});
