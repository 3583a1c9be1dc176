// File-name parts the asset actions work with.

// The name without its last extension; a name whose only dot is its first character has none.
export function fileStem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// A leading word that marks a derived copy, with the separators after it.
const variantPrefix = /^(?:resized|resize|scaled|export|copy|kopie|bearbeitet|edited)[ _-]+/i;

// What a search for the other versions of a file looks for: its stem without one variant prefix.
// A name that is nothing but the prefix keeps it, so the search never widens to the whole catalogue.
export function nameVariantStem(filename: string): string {
  const stem = fileStem(filename);
  const stripped = stem.replace(variantPrefix, '');
  return stripped === '' ? stem : stripped;
}
