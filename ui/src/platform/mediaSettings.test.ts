import { afterEach, expect, test } from 'vitest';
import { readSeekSeconds, readSnapshotSettings, storageKeys } from './storage';

afterEach(() => localStorage.clear());

test.each([
  [null, 15],
  ['0', 1],
  ['7200', 3600],
  ['abc', 15],
  ['', 15],
  ['29.6', 30],
  ['-5', 1],
])('a stored seek step %j reads as %i', (stored, want) => {
  if (stored !== null) localStorage.setItem(storageKeys.mediaSeekSeconds, stored);
  expect(readSeekSeconds()).toBe(want);
});

test.each([
  [null, { format: 'jpg', jpegQuality: 95 }],
  ['{"format":"webp","jpegQuality":150}', { format: 'jpg', jpegQuality: 100 }],
  ['{"format":"png","jpegQuality":"40.4"}', { format: 'png', jpegQuality: 40 }],
  ['{"format":"png","jpegQuality":null}', { format: 'png', jpegQuality: 95 }],
  ['{"jpegQuality":0}', { format: 'jpg', jpegQuality: 1 }],
  ['nicht json', { format: 'jpg', jpegQuality: 95 }],
  ['[1,2]', { format: 'jpg', jpegQuality: 95 }],
])('stored snapshot settings %j read as %j', (stored, want) => {
  if (stored !== null) localStorage.setItem(storageKeys.snapshotSettings, stored);
  expect(readSnapshotSettings()).toEqual(want);
});
