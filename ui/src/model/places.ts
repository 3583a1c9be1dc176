// Place keys as the page builds them: for an asset, for keys read back from local storage, and the
// visible rows of the place tree. The back-end's buckets carry their own keys, which are used as they
// come; these rules only have to agree with them for the asset shown and the stored choice.
import type { AssetRecord, LocationBucket } from '../platform/commands';
import { formatCount } from './format';
import { germanOrder, type TreeRow } from './trees';

const continents = new Set([
  'europa',
  'afrika',
  'asien',
  'nordamerika',
  'südamerika',
  'ozeanien',
  'antarktika',
  'antarktis',
]);
export const placeSeparator = ' › ';

// Only A to Z fold, as in the back-end's keys and its continent test.
const asciiLower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

export function placeKey(parts: readonly string[]): string | null {
  const levels = parts.map((p) => p.trim()).filter((p) => p !== '');
  if (levels.length > 1 && continents.has(asciiLower(levels[0]))) levels.shift();
  if (levels.length === 0) return null;
  return `place:${asciiLower(levels.join(placeSeparator))}`;
}

// Stored keys may come from older forms ("auto:" with "|", "manual:") or be garbage.
export function normalizePlaceKey(key: string | null | undefined): string | null {
  if (key === null || key === undefined) return null;
  if (key.startsWith('auto:')) return placeKey(key.slice(5).split('|'));
  return placeKey(key.replace(/^(manual:|place:)/, '').split('›'));
}

export function assetPlaceKey(asset: Pick<AssetRecord, 'location_name' | 'location_address'>): string | null {
  const name = asset.location_name?.trim() ?? '';
  if (name) return placeKey(name.split(',').reverse());
  const address = asset.location_address?.trim() ?? '';
  if (address.includes('›')) return placeKey(address.split('›'));
  if (address.includes(',')) return placeKey([address.slice(address.lastIndexOf(',') + 1)]);
  return placeKey([address]);
}

// Visible rows: each bucket under its nearest shown ancestor (or at the root), groups by label in
// German order, hidden buckets left out.
function shownChildren(
  buckets: readonly LocationBucket[],
  hidden: ReadonlySet<string>,
): Map<string | null, LocationBucket[]> {
  const byKey = new Map(buckets.map((b) => [b.key, b]));
  const shownParent = (b: LocationBucket): string | null => {
    let parent = b.parent_key;
    while (parent !== null && (hidden.has(parent) || !byKey.has(parent)))
      parent = byKey.get(parent)?.parent_key ?? null;
    return parent;
  };
  const children = new Map<string | null, LocationBucket[]>();
  for (const b of buckets) {
    if (hidden.has(b.key)) continue;
    const parent = shownParent(b);
    const list = children.get(parent);
    if (list) list.push(b);
    else children.set(parent, [b]);
  }
  for (const list of children.values()) list.sort((a, b) => germanOrder.compare(a.label, b.label));
  return children;
}

export const shownPlaceChildren = (
  buckets: readonly LocationBucket[],
  hidden: ReadonlySet<string>,
  key: string,
): LocationBucket[] => shownChildren(buckets, hidden).get(key) ?? [];

// Buckets that show children: "Alle einklappen" closes these.
export function placeParents(buckets: readonly LocationBucket[], hidden: ReadonlySet<string>): string[] {
  return [...shownChildren(buckets, hidden).keys()].filter((k): k is string => k !== null);
}

export function placeTreeRows(
  buckets: readonly LocationBucket[],
  collapsed: ReadonlySet<string>,
  hidden: ReadonlySet<string>,
): TreeRow<LocationBucket>[] {
  const children = shownChildren(buckets, hidden);
  const rows: TreeRow<LocationBucket>[] = [];
  const visit = (b: LocationBucket, depth: number) => {
    const kids = children.get(b.key) ?? [];
    const expanded = !collapsed.has(b.key);
    rows.push({ item: b, indent: 8 + 18 * depth, hasChildren: kids.length > 0, expanded });
    if (expanded) for (const k of kids) visit(k, depth + 1);
  };
  for (const b of children.get(null) ?? []) visit(b, 0);
  return rows;
}

// The tree opened along the way from `key` to its root, every other bucket with children closed.
export function revealedPlaceCollapse(buckets: readonly LocationBucket[], key: string): Set<string> {
  const byKey = new Map(buckets.map((b) => [b.key, b]));
  const chain = new Set<string>();
  for (let k: string | null = key; k !== null; k = byKey.get(k)?.parent_key ?? null) chain.add(k);
  const parents = new Set(buckets.map((b) => b.parent_key).filter((k): k is string => k !== null));
  return new Set([...parents].filter((k) => !chain.has(k)));
}

// "Andere Orte ausblenden": everything but the bucket and what lies below it.
export function otherPlaces(buckets: readonly LocationBucket[], key: string): string[] {
  const below = `${key}${placeSeparator}`;
  return buckets.filter((b) => b.key !== key && !b.key.startsWith(below)).map((b) => b.key);
}

// What the pane says about the unnamed photos; nothing when all are named.
export function unnamedPlacesText(count: number, problem: string | null): string | null {
  if (count <= 0) return null;
  const photos =
    count === 1
      ? '1 Foto mit GPS-Position hat noch keinen Ortsnamen.'
      : `${formatCount(count)} Fotos mit GPS-Position haben noch keinen Ortsnamen.`;
  return problem ? `${photos} Ortsnamen konnten nicht ermittelt werden: ${problem}.` : photos;
}
