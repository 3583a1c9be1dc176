import { describe, expect, test } from 'vitest';
import type { AssetRecord } from '../platform/commands';
import { footerParts, infoText } from './viewerTexts';

const asset = (over: Partial<AssetRecord>) => ({ extension: 'jpg', ...over }) as AssetRecord;

describe('the viewer texts', () => {
  test.each([
    ['125', 'MP3 · 2:05 · '],
    ['0', 'MP3 · Laufzeit unbekannt · '],
    [null, 'MP3 · Laufzeit unbekannt · '],
    ['etwa eine Stunde', 'MP3 · etwa eine Stunde · '],
  ])('a song lasting %s', (duration, start) => {
    expect(
      infoText(asset({ extension: 'mp3', audio_duration: duration, file_size: 1024 }), true, null),
    ).toMatch(new RegExp(`^${start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  });

  test('a picture says it loads until it is ready, then its size', () => {
    const photo = asset({ width: 640, height: 480 });
    expect(infoText(photo, false, null)).toBe('Bild wird geladen …');
    expect(infoText(photo, true, null)).toBe('640 × 480');
    expect(infoText(asset({ width: 0, height: 0 }), true, null)).toBe('Abmessungen werden ermittelt');
  });

  test('the footer names only the details the file has', () => {
    expect(
      footerParts(asset({ camera_make: 'Canon', camera_model: 'EOS R6', iso: '400', lens: null })),
    ).toEqual(['Canon EOS R6', 'ISO 400']);
  });
});
