import { expect, test } from 'vitest';
import type { IPhoneFile } from '../../model/iphone';
import { createIPhoneView } from './iphoneView';
import type { IPhoneState } from './iphone';

const file = (n: number, extra: Partial<IPhoneFile> = {}): IPhoneFile => ({
  id: `f${n}`,
  filename: `IMG_${n}.HEIC`,
  width: 4032,
  height: 3024,
  fileSize: 1000,
  createdAt: Date.UTC(2024, n % 12, 1),
  duration: 0,
  ...extra,
});

const state = (files: IPhoneFile[], change: Partial<IPhoneState> = {}): IPhoneState => ({
  listing: { files, deviceName: 'Annas iPhone', catalogPercent: 100 },
  loading: false,
  error: null,
  year: '',
  month: '',
  hideDownloaded: false,
  progress: null,
  downloading: false,
  ...change,
});

test('the shown items follow the search text, the downloaded mark and the ratio filter; the selected ones are among them', () => {
  const view = createIPhoneView();
  const files = [file(1), file(2, { downloaded: true }), file(3, { width: 1920, height: 1080 })];
  const all = view(state(files), '', [], new Set());
  expect(all.shown).toHaveLength(3);
  expect(all.deviceName).toBe('Annas iPhone');
  const hidden = view(state(files, { hideDownloaded: true }), '', ['4:3'], new Set([all.shown[0].id]));
  expect(hidden.shown.map((r) => r.filename)).toEqual(['IMG_1.HEIC']);
  expect(hidden.selected).toEqual([hidden.shown[0]]);
  expect(view(state(files), 'img_3', [], new Set()).shown.map((r) => r.filename)).toEqual(['IMG_3.HEIC']);
});

test('unchanged inputs answer the same lists, so the grid keeps its items', () => {
  const view = createIPhoneView();
  const s = state([file(1), file(2)]);
  const first = view(s, '', ['3:2'], new Set());
  const again = view({ ...s }, '', ['3:2'], new Set());
  expect(again.shown).toBe(first.shown);
  expect(again.records).toBe(first.records);
  expect(view(s, 'x', ['3:2'], new Set()).shown).not.toBe(first.shown);
});
