import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mediaUrl, setMediaBase } from './media';
import {
  openWithReturnPreference,
  readClamped,
  readSelection,
  readVideoEncodingTemplates,
  setOpenWithReturnPreference,
  writeSelection,
  writeText,
} from './storage';
import { isAffinityApp, isPrimaryModifier, shortcutLabel } from './texts';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('shortcut labels off macOS', () => {
  test.each([
    ['⇧⌘A', 'Strg+Umschalt+A'],
    ['⌘S', 'Strg+S'],
    ['⌥⌘←', 'Strg+Alt+←'],
    ['⌃⇧1', 'Strg+Umschalt+1'],
    ['⌘', 'Strg'],
    ['⇧ allein', 'Umschalt+ allein'],
    ['Cmd-Klick', 'Strg-Klick'],
    ['Befehlstaste', 'Strgstaste'],
    ['Ctrl+Ctrlx', 'Strg+Ctrlx'],
    ['Del', 'Del'],
  ])('%s reads %s', (mac, linux) => expect(shortcutLabel(mac, false)).toBe(linux));

  test('on macOS the text stays as written', () => expect(shortcutLabel('⇧⌘A', true)).toBe('⇧⌘A'));

  test('the primary modifier is Ctrl without the command key', () => {
    expect(isPrimaryModifier({ ctrlKey: true, metaKey: false }, false)).toBe(true);
    expect(isPrimaryModifier({ ctrlKey: true, metaKey: true }, false)).toBe(false);
    expect(isPrimaryModifier({ ctrlKey: false, metaKey: true }, true)).toBe(true);
  });
});

test.each([
  ['com.canva.affinity', true],
  ['COM.CANVA.AFFINITY', true],
  ['/Applications/Affinity.app', true],
  ['C:\\Programme\\affinity', true],
  ['Affinity Photo 2', false],
  ['GIMP', false],
])('%s is Affinity: %s', (app, expected) => expect(isAffinityApp(app)).toBe(expected));

describe('storage', () => {
  test('a full quota never stops a write from returning', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('voll', 'QuotaExceededError');
    });
    try {
      expect(() => writeText('lumora-query', 'x')).not.toThrow();
      expect(() => writeSelection([1, 2])).not.toThrow();
      expect(() => setOpenWithReturnPreference('GIMP', false)).not.toThrow();
      expect(spy).toHaveBeenCalled();
    } finally {
      spy.mockRestore();
    }
  });

  test.each([
    ['2.5', 1.8],
    ['0.1', 0.65],
    ['1.234', 1.23],
    ['viel', 1],
    ['', 1],
  ])('a stored zoom of %j reads %f', (stored, zoom) => {
    localStorage.setItem('lumora-grid-zoom', stored);
    expect(readClamped('lumora-grid-zoom', 0.65, 1.8, 1, 2)).toBe(zoom);
  });

  test('the selection lives in session storage only; anything but an array of numbers is empty', () => {
    localStorage.setItem('lumora-selected-assets', '[1]');
    sessionStorage.setItem('lumora-selected-assets', '[4,5]');
    expect([...readSelection()]).toEqual([4, 5]);
    expect(localStorage.getItem('lumora-selected-assets')).toBeNull();
    for (const bad of ['[1,"2"]', '{"a":1}', 'nicht json', '[null]']) {
      sessionStorage.setItem('lumora-selected-assets', bad);
      expect(readSelection().size, bad).toBe(0);
    }
  });

  test('open-with return: non-booleans are ignored, Affinity defaults to no return', () => {
    localStorage.setItem('lumora-open-with-return-v1', JSON.stringify({ GIMP: 'ja', Krita: false }));
    expect(openWithReturnPreference('GIMP')).toBe(true);
    expect(openWithReturnPreference('Krita')).toBe(false);
    expect(openWithReturnPreference('Mein AFFINITY Photo')).toBe(false);
    expect(setOpenWithReturnPreference('Affinity', true)).toEqual({ Krita: false, Affinity: true });
  });

  test('encoding templates: blank or missing entries take the preset; unreadable JSON takes all presets', () => {
    localStorage.setItem(
      'lumora-video-encoding-v1',
      JSON.stringify({ high: 'ffmpeg -i {input} {output}', standard: '  ', small: 3 }),
    );
    const t = readVideoEncodingTemplates();
    expect(t.high).toBe('ffmpeg -i {input} {output}');
    expect(t.standard).toContain('-crf 23');
    expect(t.small).toContain('-crf 28');
    localStorage.setItem('lumora-video-encoding-v1', '{');
    expect(readVideoEncodingTemplates().high).toContain('-crf 18');
  });
});

describe('media URLs', () => {
  const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
  afterEach(() => setMediaBase(null));

  test('before the media gate the asset protocol; after it the server with the whole path as one component', () => {
    expect(mediaUrl('/a b/c.jpg', asset)).toBe('asset://localhost/%2Fa%20b%2Fc.jpg');
    setMediaBase('http://127.0.0.1:4000/tok/');
    expect(mediaUrl('/Fotos/Urlaub #1?/Öl.jpg', asset)).toBe(
      'http://127.0.0.1:4000/tok/%2FFotos%2FUrlaub%20%231%3F%2F%C3%96l.jpg',
    );
  });
});
