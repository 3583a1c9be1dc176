import { expect, test } from 'vitest';
import { createBackendApi } from '../platform/backendApi';
import { memoryPlatform } from '../platform/memory';
import { orientedJpegDataUrl } from '../model/jpegOrientation';
import { createGridPictures, iphoneGridThumbnailSize } from './gridPictures';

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
