// The main window's keys as one ordered table: from a key and a plain snapshot of the window to one
// action, or none. The first row that applies ends the handling, so the order of the rows is the
// order of precedence. Nothing here reads the page; the snapshot is built by whoever listens.
import type { SourceMode } from './sort';

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

// Where the keyboard focus is, as far as the rules care.
export type KeyFocus =
  | 'editable'
  | 'placePicker'
  | 'button'
  | 'grid'
  // A card of the grid itself (Tab reaches it): Space there is the card's own.
  | 'card'
  | 'treeRow'
  // A row of the time tree: it keeps Shift+Up/Down as well.
  | 'timeRow'
  | 'other';

export interface KeySnapshot {
  mac: boolean;
  focus: KeyFocus;
  // The relocated-file plan, the message box and the two questions handle their keys themselves;
  // while one is open the window's shortcuts stay out.
  relocationPlan: boolean;
  message: boolean;
  confirm: boolean;
  prompt: boolean;
  preferences: boolean;
  // Any other dialog or menu of the window that holds the keys.
  modal: boolean;
  viewer: boolean;
  // The viewer's cut editor is open: it takes its keys itself, the window does nothing with any.
  mediaEditing: boolean;
  // The viewer shows a video: its own Ctrl+Up/Down step through videos.
  viewerVideo: boolean;
  // The slideshow editor in place of the grid, and its player over the window.
  slideshow: boolean;
  slideshowPlayer: boolean;
  // The window's audio player: a track loaded, and playing.
  audioTrack: boolean;
  audioPlaying: boolean;
  // A track plays or the focused item is a song: the list's ⌘+ / ⌘- take it into or out of the collection.
  audioTarget: boolean;
  sourceMode: SourceMode;
  collectionView: boolean;
  display: 'grid' | 'list';
}

export type SortChoice = 'name' | 'captured' | 'manual';

export type KeyAction =
  // The element or dialog with the focus handles the key: the window does nothing with it.
  | { do: 'leave' }
  // The key is taken and nothing happens.
  | { do: 'swallow' }
  | { do: 'toggleSearch' }
  | { do: 'crop' }
  | { do: 'open' }
  | { do: 'copy' }
  | { do: 'panoramaMarking' }
  | { do: 'sort'; by: SortChoice }
  | { do: 'reverseSort' }
  | { do: 'rating'; value: number }
  | { do: 'focusStep'; step: 1 | -1 }
  | { do: 'zoom'; by: number }
  | { do: 'zoomReset' }
  | { do: 'sourceMode'; mode: 'folders' | 'time' | 'selection' }
  | { do: 'display'; mode: 'grid' | 'list' }
  | { do: 'collectionsTab' }
  | { do: 'infoTab' }
  | { do: 'slideshowEditor' }
  | { do: 'audioLabels'; by: 'filename' | 'tags' }
  | { do: 'showCurrent' }
  | { do: 'seekAudio'; step: 1 | -1 }
  | { do: 'nextTrack'; step: 1 | -1 }
  | { do: 'slideshowUndo' }
  | { do: 'trackCollection'; add: boolean }
  | { do: 'undo' }
  | { do: 'redo' }
  | { do: 'rotate'; direction: 'left' | 'right' }
  | { do: 'trash' }
  | { do: 'deleteKey' }
  | { do: 'clearSelection' }
  | { do: 'invert' }
  | { do: 'selectAll' };

// The key as the rules read it: the command key of the platform, and the letter in lower case.
interface Key extends KeyInput {
  command: boolean;
  letter: string;
  // No Command, Control or Alt (Shift may be down).
  plain: boolean;
}

export interface KeyRule {
  name: string;
  when: (k: Key, s: KeySnapshot) => boolean;
  then: KeyAction | ((k: Key, s: KeySnapshot) => KeyAction);
}

const cmd = (k: Key, letter: string) => k.command && !k.altKey && k.letter === letter;
const cmdOnly = (k: Key, letter: string) => cmd(k, letter) && !k.shiftKey;
const typing = (s: KeySnapshot) => s.focus === 'editable';
const inGrid = (s: KeySnapshot) => s.focus === 'grid' || s.focus === 'card';
const question = (s: KeySnapshot) => s.confirm || s.prompt || s.preferences;
const upDown = (k: Key) => k.key === 'ArrowUp' || k.key === 'ArrowDown';
const isDelete = (k: Key) =>
  k.key === 'Delete' || k.key === 'Backspace' || k.code === 'Delete' || k.code === 'Backspace';
const plainLetter = (letter: string) => (k: Key) => k.plain && k.letter === letter;
// Repeats of a toggle would flip it back and forth while the key is held.
const once = (k: Key) => !k.repeat;

export const keyRules: readonly KeyRule[] = [
  {
    // The plan takes Tab, its buttons' keys and Escape (its own close); nothing else acts behind it.
    name: 'relocation plan',
    when: (_k, s) => s.relocationPlan,
    then: (k, s) =>
      k.key === 'Tab' || k.key === 'Escape' || s.focus === 'button' ? { do: 'leave' } : { do: 'swallow' },
  },
  { name: 'message box', when: (_k, s) => s.message, then: { do: 'leave' } },
  {
    // The running show closes on Escape by its own handler; nothing else acts behind it.
    name: 'slideshow player',
    when: (_k, s) => s.slideshowPlayer,
    then: (k) => (k.key === 'Escape' ? { do: 'leave' } : { do: 'swallow' }),
  },
  {
    name: 'search field',
    when: (k, s) =>
      cmdOnly(k, 'f') && !s.viewer && !s.slideshow && !s.modal && !s.preferences && !s.confirm && !s.prompt,
    then: (k) => (once(k) ? { do: 'toggleSearch' } : { do: 'swallow' }),
  },
  {
    name: 'the focused element handles it',
    when: (k, s) =>
      typing(s) ||
      s.focus === 'placePicker' ||
      s.mediaEditing ||
      (upDown(k) &&
        !k.command &&
        !k.ctrlKey &&
        !k.altKey &&
        ((s.focus === 'treeRow' && !k.shiftKey) || s.focus === 'timeRow')),
    then: { do: 'leave' },
  },
  {
    name: 'crop request',
    when: (k, s) => cmd(k, 'a') && k.shiftKey && !s.viewer && !question(s) && !s.modal,
    then: (k) => (once(k) ? { do: 'crop' } : { do: 'swallow' }),
  },
  {
    // The slideshow editor keeps an undo of its order of its own, and no redo.
    name: 'slideshow undo',
    when: (k, s) => cmd(k, 'z') && s.slideshow,
    then: { do: 'slideshowUndo' },
  },
  {
    // Enter and Escape in a question are its own (harmless ones confirm on Enter, danger ones only on
    // their focused button); no other shortcut may act behind it.
    name: 'questions have the keys',
    when: (_k, s) => s.confirm || s.prompt || s.modal,
    then: { do: 'leave' },
  },
  {
    name: 'open the focused item',
    when: (k, s) => k.key === ' ' && k.plain && !question(s),
    then: (_k, s) => (s.viewer || s.focus === 'card' ? { do: 'leave' } : { do: 'open' }),
  },
  {
    // Device items have no current medium: their J is swallowed below.
    name: 'show the current medium',
    when: (k, s) => plainLetter('j')(k) && once(k) && s.sourceMode !== 'iphone' && !question(s),
    then: { do: 'showCurrent' },
  },
  {
    // A video in the viewer steps through videos with these keys itself.
    name: 'previous or next track',
    when: (k, s) =>
      s.audioTrack && !s.viewerVideo && !question(s) && k.command && !k.altKey && !k.shiftKey && upDown(k),
    then: (k) => (once(k) ? { do: 'nextTrack', step: k.key === 'ArrowUp' ? -1 : 1 } : { do: 'swallow' }),
  },
  // Everything below is for the browsing window only: the viewer handles its own keys.
  { name: 'viewer has the keys', when: (_k, s) => s.viewer, then: { do: 'leave' } },
  {
    // The editor's own keys: Escape clears its checks, the command key with A, I, ← and → acts on its sides.
    name: 'slideshow editor keys',
    when: (k, s) =>
      s.slideshow &&
      ((k.key === 'Escape' && !k.command) ||
        (k.command && !k.altKey && ['a', 'i', 'ArrowLeft', 'ArrowRight'].includes(k.letter))),
    then: { do: 'leave' },
  },
  {
    name: 'copy from the grid',
    when: (k, s) => cmdOnly(k, 'c') && inGrid(s),
    then: { do: 'copy' },
  },
  { name: 'preferences have the keys', when: (_k, s) => s.preferences, then: { do: 'leave' } },
  {
    // Device items cannot be inverted, rotated, undone or removed.
    name: 'device items',
    when: (k, s) =>
      s.sourceMode === 'iphone' &&
      !k.altKey &&
      (['i', 'l', 'r', 'z'].some((l) => cmd(k, l)) ||
        (!k.ctrlKey && !k.metaKey && (plainLetter('j')(k) || isDelete(k)))),
    then: { do: 'swallow' },
  },
  {
    name: 'panorama-source marking',
    when: (k, s) => cmdOnly(k, 'p') && !s.slideshow,
    then: (k) => (once(k) ? { do: 'panoramaMarking' } : { do: 'swallow' }),
  },
  {
    name: 'seek in the playing track',
    when: (k, s) =>
      s.audioPlaying &&
      k.command &&
      !k.altKey &&
      !k.shiftKey &&
      (k.key === 'ArrowLeft' || k.key === 'ArrowRight'),
    then: (k) => ({ do: 'seekAudio', step: k.key === 'ArrowLeft' ? -1 : 1 }),
  },
  {
    name: 'sort by name, capture time or own order',
    when: (k) => ['n', 'd', 'e'].some((l) => cmdOnly(k, l)),
    then: (k, s) => {
      const by: SortChoice = k.letter === 'n' ? 'name' : k.letter === 'd' ? 'captured' : 'manual';
      if (k.repeat || (s.sourceMode === 'time' && !s.collectionView && by !== 'captured'))
        return { do: 'swallow' };
      return { do: 'sort', by };
    },
  },
  {
    name: 'the grid moves its focus',
    when: (k, s) => inGrid(s) && k.key.startsWith('Arrow'),
    then: { do: 'leave' },
  },
  {
    name: 'rating',
    when: (k, s) => /^[0-5]$/.test(k.key) && k.plain && !k.shiftKey && inGrid(s),
    then: (k) => (once(k) ? { do: 'rating', value: Number(k.key) } : { do: 'swallow' }),
  },
  {
    name: 'list focus',
    when: (k, s) => s.display === 'list' && upDown(k) && k.plain,
    then: (k) => ({ do: 'focusStep', step: k.key === 'ArrowUp' ? -1 : 1 }),
  },
  {
    name: 'song into or out of the collection',
    when: (k, s) =>
      s.display === 'list' && s.audioTarget && k.command && !k.altKey && ['+', '=', '-'].includes(k.key),
    then: (k) => ({ do: 'trackCollection', add: k.key !== '-' }),
  },
  {
    name: 'zoom',
    when: (k) => k.command && !k.altKey && ['+', '=', '-', '0'].includes(k.key),
    then: (k) => (k.key === '0' ? { do: 'zoomReset' } : { do: 'zoom', by: k.key === '-' ? -0.12 : 0.12 }),
  },
  {
    name: 'reverse the sort',
    when: (k, s) => plainLetter('u')(k) && !s.slideshow,
    then: { do: 'reverseSort' },
  },
  { name: 'collections tab', when: plainLetter('s'), then: { do: 'collectionsTab' } },
  { name: 'info tab', when: plainLetter('i'), then: { do: 'infoTab' } },
  { name: 'slideshow editor', when: plainLetter('e'), then: { do: 'slideshowEditor' } },
  {
    name: 'source mode',
    when: (k) => k.plain && ['o', 'z', 'a'].includes(k.letter),
    then: (k) => ({
      do: 'sourceMode',
      mode: k.letter === 'o' ? 'folders' : k.letter === 'z' ? 'time' : 'selection',
    }),
  },
  {
    name: 'grid or list display',
    when: (k) => k.plain && ['g', 'r', 'l'].includes(k.letter),
    then: (k) => ({ do: 'display', mode: k.letter === 'l' ? 'list' : 'grid' }),
  },
  {
    name: 'audio rows by file name or tags',
    when: (k, s) => s.display === 'list' && k.plain && ['n', 't'].includes(k.letter),
    then: (k) => ({ do: 'audioLabels', by: k.letter === 'n' ? 'filename' : 'tags' }),
  },
  {
    name: 'undo and redo',
    when: (k) => cmd(k, 'z'),
    then: (k) => (k.shiftKey ? { do: 'redo' } : { do: 'undo' }),
  },
  {
    name: 'rotate the target pictures',
    when: (k) => cmd(k, 'l') || cmd(k, 'r'),
    then: (k) => ({ do: 'rotate', direction: k.letter === 'l' ? 'left' : 'right' }),
  },
  {
    // Control counts only as the command key; Control+Delete on a Mac stays the system's.
    name: 'trash or remove',
    when: (k) => isDelete(k) && !k.altKey && (!k.ctrlKey || k.command),
    then: (k) => {
      if (k.repeat || k.shiftKey) return { do: 'swallow' };
      if (k.command) return { do: 'trash' };
      return k.metaKey ? { do: 'swallow' } : { do: 'deleteKey' };
    },
  },
  { name: 'clear the selection', when: (k) => k.key === 'Escape', then: { do: 'clearSelection' } },
  { name: 'invert the selection', when: (k) => cmdOnly(k, 'i'), then: { do: 'invert' } },
  { name: 'select all', when: (k) => cmd(k, 'a'), then: { do: 'selectAll' } },
];

export function keyAction(
  input: KeyInput,
  s: KeySnapshot,
  rules: readonly KeyRule[] = keyRules,
): KeyAction | null {
  const command = s.mac ? input.metaKey && !input.ctrlKey : input.ctrlKey && !input.metaKey;
  // Copied field by field: a browser's event keeps them as getters, which a spread would not copy.
  const k: Key = {
    key: input.key,
    code: input.code,
    ctrlKey: input.ctrlKey,
    metaKey: input.metaKey,
    altKey: input.altKey,
    shiftKey: input.shiftKey,
    repeat: input.repeat,
    command,
    letter: input.key.length === 1 ? input.key.toLowerCase() : input.key,
    plain: !input.ctrlKey && !input.metaKey && !input.altKey,
  };
  const rule = rules.find((r) => r.when(k, s));
  if (!rule) return null;
  return typeof rule.then === 'function' ? rule.then(k, s) : rule.then;
}
