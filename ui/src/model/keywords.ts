// The keyword edit of the info panel: the stored keywords against the edited text, as one change the
// back end can make for every target asset at once (remove some, add some, or swap exactly one).

// The items of a keyword text: split at ",", ";" and line breaks, trimmed, empty ones and repeats
// dropped (repeats compared in lower case; the first one written stays).
export function splitKeywords(text: string | null | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of (text ?? '').split(/[,;\r\n]/)) {
    const item = raw.trim();
    const key = item.toLocaleLowerCase('de-DE');
    if (item === '' || seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export type KeywordChangeLabel = 'Schlagwort geändert' | 'Schlagworte entfernt' | 'Schlagworte ergänzt';

export type KeywordChange =
  | { kind: 'none'; status: 'Keine Tag-Änderung erkannt' }
  | { kind: 'refused'; status: 'Löschen + Ergänzen in einem Schritt nicht möglich' }
  | { kind: 'change'; label: KeywordChangeLabel; previous: string; replacement: string };

// Letter case does not make two keywords different; accents do ("Café" is not "Cafe").
export function keywordChange(stored: string | null | undefined, edited: string): KeywordChange {
  const before = splitKeywords(stored);
  const after = splitKeywords(edited);
  const keys = (items: string[]) => new Set(items.map((k) => k.toLocaleLowerCase('de-DE')));
  const beforeKeys = keys(before);
  const afterKeys = keys(after);
  const removed = before.filter((k) => !afterKeys.has(k.toLocaleLowerCase('de-DE')));
  const added = after.filter((k) => !beforeKeys.has(k.toLocaleLowerCase('de-DE')));
  if (removed.length === 0 && added.length === 0)
    return { kind: 'none', status: 'Keine Tag-Änderung erkannt' };
  if (removed.length > 0 && added.length > 0 && (removed.length !== 1 || added.length !== 1))
    return { kind: 'refused', status: 'Löschen + Ergänzen in einem Schritt nicht möglich' };
  const label: KeywordChangeLabel =
    removed.length === 1 && added.length === 1
      ? 'Schlagwort geändert'
      : removed.length > 0
        ? 'Schlagworte entfernt'
        : 'Schlagworte ergänzt';
  return { kind: 'change', label, previous: removed.join(', '), replacement: added.join(', ') };
}
