// Texts and keys that differ by platform. On Linux the file manager is "Dateimanager", the key store
// "Schlüsselbund" and the primary modifier Ctrl, written "Strg".

export const isMac = (): boolean =>
  typeof navigator !== 'undefined' && navigator.userAgent.includes('Macintosh');

export const fileManagerName = (): string => (isMac() ? 'Finder' : 'Dateimanager');
export const revealLabel = (): string => `Im ${fileManagerName()} anzeigen`;
export const keyStoreName = (): string => (isMac() ? 'macOS-Schlüsselbund' : 'Schlüsselbund');
export const primaryModifierLabel = (): string => (isMac() ? '⌘' : 'Strg+');

const keyChar = '[A-Za-z0-9←→↑↓⌫+−,<> ]';
const modifierRun = new RegExp(`([⇧⌘⌥⌃]+)(${keyChar})`, 'gu');

// A shortcut written with the macOS symbols, in the platform's form.
export function shortcutLabel(text: string, mac = isMac()): string {
  if (mac) return text;
  return text
    .replace(modifierRun, (_, run: string, key: string) => {
      const names: string[] = [];
      if (run.includes('⌘') || run.includes('⌃')) names.push('Strg');
      if (run.includes('⇧')) names.push('Umschalt');
      if (run.includes('⌥')) names.push('Alt');
      return [...names, key].join('+');
    })
    .replace(/⌘/g, 'Strg')
    .replace(/⇧/g, 'Umschalt+')
    .replace(/⌥/g, 'Alt+')
    .replace(/⌃/g, 'Strg+')
    .replace(/\b(Cmd|Ctrl)\b/g, 'Strg')
    .replace(/Befehl/g, 'Strg');
}

export function isPrimaryModifier(event: { metaKey: boolean; ctrlKey: boolean }, mac = isMac()): boolean {
  return mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

export function isAffinityApp(app: string): boolean {
  if (app.toLowerCase() === 'com.canva.affinity') return true;
  const last = app.split(/[/\\]/).pop() ?? '';
  return last.replace(/\.app$/i, '').toLowerCase() === 'affinity';
}
