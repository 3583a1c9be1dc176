import { expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { orientedJpegDataUrl } from '../../model/jpegOrientation';
import { ThumbnailCache, createGridPictures, iphoneGridThumbnailSize } from './gridPictures';

test('only a back end without the thumbnail command marks thumbnails as unavailable', async () => {
  const pictures = createGridPictures(createBackendApi(memoryPlatform({})));
  pictures.failed('Datei nicht lesbar');
  expect(pictures.unavailable()).toBe(false);
  const error = await pictures.catalog(4).catch((e: unknown) => e);
  pictures.failed(error);
  expect(pictures.unavailable()).toBe(true);
});

test('a device preview is asked at the grid size and turned upright; an empty answer is none', async () => {
  const data = '/9j/AAAA';
  const platform = memoryPlatform({
    iphone_thumbnail: ({ itemId }) => (itemId === 'leer' ? '' : data) as never,
  });
  const pictures = createGridPictures(createBackendApi(platform));
  expect(await pictures.device('a1')).toBe(await orientedJpegDataUrl(data));
  expect(await pictures.device('leer')).toBeNull();
  expect(platform.calls[0].args).toEqual({
    itemId: 'a1',
    width: iphoneGridThumbnailSize,
    height: iphoneGridThumbnailSize,
  });
});

test('a thumbnail asked ahead is asked once: the card takes the answer on the way, not one already taken', async () => {
  const answers: (() => void)[] = [];
  const platform = memoryPlatform({
    thumbnail_data: ({ id }) => new Promise<string>((resolve) => answers.push(() => resolve(`t${id}`))),
  });
  const pictures = createGridPictures(createBackendApi(platform));
  const asked = () => platform.calls.map((c) => (c.args as { id: number }).id);
  const early = pictures.ahead(4);
  expect(pictures.ahead(4)).toBe(early);
  const card = pictures.catalog(4);
  expect(asked()).toEqual([4]);
  answers.forEach((answer) => answer());
  expect(await card).toBe('t4');
  // Taken once: a later card, or one after the answer came, asks the back end itself.
  void pictures.catalog(4);
  const late = pictures.ahead(5);
  answers.splice(0).forEach((answer) => answer());
  await late;
  void pictures.catalog(5);
  expect(asked()).toEqual([4, 4, 5, 5]);
});

test('the thumbnail cache keeps the 600 most recently stored entries', () => {
  const c = new ThumbnailCache();
  for (let id = 0; id < 601; id++) c.set(id, `t${id}`);
  expect(c.size).toBe(600);
  expect(c.has(0)).toBe(false);
  c.set(1, 'neu');
  c.set(601, 'x');
  expect(c.has(1)).toBe(true);
  expect(c.has(2)).toBe(false);
  c.invalidate([1]);
  expect(c.has(1)).toBe(false);
  c.invalidate();
  expect(c.size).toBe(0);
});
