// Remembered grid offsets per list. Keys are a short hash of the scope key (an id-list scope would
// otherwise store kilobytes per entry) and the map keeps only the most recent entries.
import { readJson, storageKeys, writeJson } from '../../platform/storage';

export const scrollMemoryCap = 200;

export function scopeHash(key: string): string {
  // FNV-1a, 32 bits, twice with different seeds: short, stable, and collisions are harmless here.
  let a = 0x811c9dc5;
  let b = 0x01000193 ^ key.length;
  for (let i = 0; i < key.length; i++) {
    const c = key.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c, 0x5bd1e995) >>> 0;
  }
  return a.toString(36) + b.toString(36);
}

export function readScrollPositions(): Map<string, number> {
  const value = readJson(storageKeys.gridScrollPositions);
  const out = new Map<string, number>();
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    for (const [k, v] of Object.entries(value))
      if (typeof v === 'number' && Number.isFinite(v) && v >= 0) out.set(k, v);
  }
  return out;
}

// Stores one offset; the newest entry goes last and the oldest beyond the cap are dropped.
export function rememberScroll(map: Map<string, number>, scopeKey: string, offset: number): boolean {
  const key = scopeHash(scopeKey);
  if (map.get(key) === offset) return false;
  map.delete(key);
  map.set(key, offset);
  while (map.size > scrollMemoryCap) map.delete(map.keys().next().value as string);
  writeJson(storageKeys.gridScrollPositions, Object.fromEntries(map));
  return true;
}
