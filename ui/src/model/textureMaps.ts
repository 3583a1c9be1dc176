// The texts of the map generation: what the status line says while maps are made and after, and what
// the generation overlay shows.
import type { GeneratedOutput } from '../platform/records';
import { formatCount } from './format';

// Normal maps alone, normal and specular maps together ("Textur-Maps"), or the specular map alone.
export type MapKind = 'normal' | 'texture' | 'specular';

export const normalMapLevels = [5, 10, 20] as const;

const pictures = (n: number) => `${formatCount(n)} ${n === 1 ? 'Bild' : 'Bilder'}`;

export function mapsStartText(kind: MapKind, n: number): string {
  if (kind === 'normal') return `Normal Maps N5, N10 und N20 werden für ${pictures(n)} erzeugt …`;
  if (kind === 'texture') return `Textur-Maps N5, N10, N20 und Specular werden für ${pictures(n)} erzeugt …`;
  return `Specular Map wird für ${pictures(n)} erzeugt …`;
}

const lastName = (outputs: readonly GeneratedOutput[]) =>
  outputs.at(-1)?.path.split('/').pop() || 'neue Variante';

export function mapsDoneText(kind: MapKind, outputs: readonly GeneratedOutput[]): string {
  const title = { normal: 'Normal Maps', texture: 'Textur-Maps', specular: 'Specular Maps' }[kind];
  return `${title} fertig: ${formatCount(outputs.length)} PNG-Varianten · ${lastName(outputs)}`;
}

export interface GenerationLabel {
  label: string;
  levels: readonly number[];
  // What a screen reader announces.
  spoken: string;
}

export function generationLabel(kind: MapKind): GenerationLabel {
  if (kind === 'normal')
    return { label: 'Normal Maps', levels: normalMapLevels, spoken: 'Normal Maps werden erzeugt' };
  if (kind === 'texture')
    return { label: 'Textur-Maps', levels: normalMapLevels, spoken: 'Textur-Maps werden erzeugt' };
  return { label: 'Specular Map', levels: [], spoken: 'Specular Map wird erzeugt' };
}

// The overlay's line: the levels when there are any, else that the map is being made.
export const generationText = ({ label, levels }: GenerationLabel): string =>
  levels.length > 0 ? `${label}: Stufen ${levels.join(' · ')}` : `${label} wird erzeugt …`;
