import { beforeEach, describe, expect, test } from 'vitest';
import { storageKeys } from '../../platform/storage';
import { readScrollPositions, rememberScroll, scopeHash, scrollMemoryCap } from './scrollMemory';

describe('remembered grid offsets', () => {
  beforeEach(() => localStorage.clear());

  test('an id-list scope is stored under a short key, and the same scope finds its offset again', () => {
    const ids = Array.from({ length: 20000 }, (_, i) => i + 1).join(',');
    const map = new Map<string, number>();
    expect(rememberScroll(map, `ids:${ids}`, 4200)).toBe(true);
    const stored = localStorage.getItem(storageKeys.gridScrollPositions) ?? '';
    expect(stored.length).toBeLessThan(40);
    expect(readScrollPositions().get(scopeHash(`ids:${ids}`))).toBe(4200);
    expect(scopeHash(`ids:${ids}`)).not.toBe(scopeHash(`ids:${ids},20001`));
    // The same offset again is no change and writes nothing.
    expect(rememberScroll(map, `ids:${ids}`, 4200)).toBe(false);
  });

  test('beyond the cap the least recently stored scopes go first', () => {
    const map = new Map<string, number>();
    for (let i = 0; i < scrollMemoryCap + 5; i++) rememberScroll(map, `folder:/f/${i}`, i);
    rememberScroll(map, 'folder:/f/5', 999); // stored again: now the newest
    rememberScroll(map, 'folder:/f/new', 1);
    const read = readScrollPositions();
    expect(read.size).toBe(scrollMemoryCap);
    for (const gone of [0, 1, 2, 3, 4, 6]) expect(read.has(scopeHash(`folder:/f/${gone}`))).toBe(false);
    expect(read.get(scopeHash('folder:/f/5'))).toBe(999);
    expect(read.get(scopeHash('folder:/f/new'))).toBe(1);
  });

  test('stored values that are not offsets are ignored', () => {
    localStorage.setItem(storageKeys.gridScrollPositions, JSON.stringify({ a: 10, b: -1, c: 'x', d: null }));
    expect([...readScrollPositions()]).toEqual([['a', 10]]);
    localStorage.setItem(storageKeys.gridScrollPositions, '[1,2]');
    expect(readScrollPositions().size).toBe(0);
  });
});
