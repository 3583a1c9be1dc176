// The 14 palette colours, how stored values become a palette and a palette the style sheet's properties.

export const paletteEntries = [
  {
    key: 'accent',
    value: '#286fa8',
    label: 'Akzent',
    description: 'Normale Buttons und aktive Bedienelemente',
  },
  {
    key: 'accentHover',
    value: '#225f91',
    label: 'Akzent bei Hover',
    description: 'Button unter dem Mauszeiger',
  },
  {
    key: 'accentActive',
    value: '#2d5f8f',
    label: 'Akzent aktiv',
    description: 'Eingeschaltete Auswahl und aktive Navigation',
  },
  {
    key: 'accentSoft',
    value: '#d8eaf7',
    label: 'Akzent hell',
    description: 'Sanfte Hervorhebung und Fokusfläche',
  },
  {
    key: 'accentBorder',
    value: '#5c91bd',
    label: 'Akzent-Rahmen',
    description: 'Rahmen aktiver Bedienelemente',
  },
  {
    key: 'selectionWarning',
    value: '#c63a3a',
    label: 'Auswahlwarnung',
    description: 'Button Auswahl, wenn Dateien ausdrücklich markiert sind',
  },
  {
    key: 'sidebar',
    value: '#172330',
    label: 'Seitenleiste',
    description: 'Dunkler Hintergrund der linken und rechten Leiste',
  },
  {
    key: 'panel',
    value: '#22374d',
    label: 'Panel',
    description: 'Flächen innerhalb der Seitenleisten und Menüs',
  },
  {
    key: 'panelRaised',
    value: '#2e4964',
    label: 'Panel hervorgehoben',
    description: 'Trennlinien, inaktive Buttons und Hover-Flächen',
  },
  { key: 'inactiveText', value: '#d8e3ee', label: 'Text hell', description: 'Haupttext auf dunklen Flächen' },
  {
    key: 'inactiveSmall',
    value: '#b7c9d9',
    label: 'Text gedämpft',
    description: 'Nebentext auf dunklen Flächen',
  },
  { key: 'scrollThumb', value: '#4c6d86', label: 'Scrollbalken', description: 'Griff der Scrollbalken' },
  {
    key: 'gridBackground',
    value: '#edf1ef',
    label: 'Grid-Hintergrund',
    description: 'Farbe hinter den Bildkacheln',
  },
  {
    key: 'chromeBackground',
    value: '#d6d6d6',
    label: 'Kopf-/Fuß-Hintergrund',
    description: 'Toolbar und Statusleiste',
  },
] as const;

export type PaletteKey = (typeof paletteEntries)[number]['key'];
export type Palette = Record<PaletteKey, string>;

export const defaultPalette: Palette = Object.fromEntries(
  paletteEntries.map((e) => [e.key, e.value]),
) as Palette;

const isHex = (v: unknown): v is string => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
// The old grid colour once used for the chrome as well; it never counts as a chrome colour.
const isUsableChrome = (v: unknown): v is string => isHex(v) && v.toLowerCase() !== '#edf1ef';

// The stored palette; without a readable one, the older single grid and chrome colours.
export function paletteFrom(stored: unknown, grid: unknown, chrome: unknown): Palette {
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    const s = stored as Record<string, unknown>;
    const out = { ...defaultPalette };
    for (const e of paletteEntries) {
      const v = s[e.key];
      if (e.key === 'chromeBackground' ? isUsableChrome(v) : isHex(v)) out[e.key] = v as string;
    }
    return out;
  }
  const out = { ...defaultPalette };
  if (isHex(grid)) out.gridBackground = grid;
  if (isUsableChrome(chrome)) out.chromeBackground = chrome;
  return out;
}

const propertySources: [string, PaletteKey][] = [
  ['--app-accent', 'accent'],
  ['--app-accent-drop', 'accent'],
  ['--app-accent-select', 'accent'],
  ['--app-focus-ring', 'accent'],
  ['--app-accent-hover', 'accentHover'],
  ['--app-accent-active', 'accentActive'],
  ['--app-accent-soft', 'accentSoft'],
  ['--app-focus-soft', 'accentSoft'],
  ['--app-progress-background', 'accentSoft'],
  ['--app-accent-border', 'accentBorder'],
  ['--app-progress-border', 'accentBorder'],
  ['--app-selection-warning', 'selectionWarning'],
  ['--app-accent-dark', 'sidebar'],
  ['--app-panel-dark', 'panel'],
  ['--app-panel-mid', 'panel'],
  ['--app-panel-form', 'panel'],
  ['--app-panel-option', 'panel'],
  ['--app-panel-raised', 'panelRaised'],
  ['--app-panel-hover', 'panelRaised'],
  ['--app-panel-button', 'panelRaised'],
  ['--app-inactive-active', 'panelRaised'],
  ['--app-inactive-text', 'inactiveText'],
  ['--app-inactive-small', 'inactiveSmall'],
  ['--app-scroll-thumb', 'scrollThumb'],
  ['--grid-background', 'gridBackground'],
  ['--chrome-background', 'chromeBackground'],
];

export function paletteProperties(palette: Palette): Record<string, string> {
  return Object.fromEntries(propertySources.map(([prop, key]) => [prop, palette[key]]));
}
