import { describe, expect, test } from 'vitest';
import { keyAction, type KeyAction, type KeyInput, type KeySnapshot } from './keyRules';

const browsing: KeySnapshot = {
  mac: false,
  focus: 'grid',
  relocationPlan: false,
  message: false,
  confirm: false,
  prompt: false,
  preferences: false,
  modal: false,
  viewer: false,
  mediaEditing: false,
  viewerVideo: false,
  slideshow: false,
  slideshowPlayer: false,
  audioTrack: false,
  audioPlaying: false,
  audioTarget: false,
  sourceMode: 'folders',
  collectionView: false,
  display: 'grid',
};

// "Ctrl+Shift+a" → the key event; the last part is the key, named as the browser names it.
function parse(chord: string, repeat = false): KeyInput {
  const parts = chord.split('+');
  const key = parts.pop()!;
  const has = (m: string) => parts.includes(m);
  const named: Record<string, string> = { Space: ' ', Plus: '+' };
  return {
    key: named[key] ?? key,
    code: '',
    ctrlKey: has('Ctrl'),
    metaKey: has('Meta'),
    altKey: has('Alt'),
    shiftKey: has('Shift'),
    repeat,
  };
}

const act = (chord: string, s: Partial<KeySnapshot> = {}, repeat = false) =>
  keyAction(parse(chord, repeat), { ...browsing, ...s });

type Row = [string, Partial<KeySnapshot>, KeyAction | null];

describe('the key table', () => {
  const rows: Row[] = [
    // The audio player: J shows the current medium, the command key seeks and changes tracks.
    ['j', {}, { do: 'showCurrent' }],
    ['j', { sourceMode: 'iphone' }, { do: 'swallow' }],
    ['Ctrl+ArrowRight', { audioTrack: true, audioPlaying: true }, { do: 'seekAudio', step: 1 }],
    [
      'Ctrl+ArrowLeft',
      { audioTrack: true, audioPlaying: true, focus: 'other' },
      { do: 'seekAudio', step: -1 },
    ],
    // A paused track does not take the arrows from the grid.
    ['Ctrl+ArrowRight', { audioTrack: true }, { do: 'leave' }],
    ['Ctrl+ArrowUp', { audioTrack: true }, { do: 'nextTrack', step: -1 }],
    ['Ctrl+ArrowDown', {}, { do: 'leave' }],
    ['Ctrl+ArrowDown', { audioTrack: true, viewer: true, viewerVideo: true }, { do: 'leave' }],
    // With a picture in the viewer the track keys still change the track, and J shows the medium.
    ['Ctrl+ArrowDown', { audioTrack: true, viewer: true }, { do: 'nextTrack', step: 1 }],
    ['j', { viewer: true }, { do: 'showCurrent' }],
    ['Ctrl+ArrowRight', { audioTrack: true, audioPlaying: true, viewer: true }, { do: 'leave' }],
    // The cut editor in the viewer has every key: its undo, its M and J, its arrows over a track.
    ['j', { viewer: true, mediaEditing: true, audioTrack: true }, { do: 'leave' }],
    ['Ctrl+ArrowDown', { viewer: true, mediaEditing: true, audioTrack: true }, { do: 'leave' }],
    ['Ctrl+z', { viewer: true, mediaEditing: true, slideshow: true }, { do: 'leave' }],
    ['Space', { viewer: true, mediaEditing: true, focus: 'card' }, { do: 'leave' }],
    // The slideshow's undo holds over the viewer that follows it; its search field stays shut.
    ['Ctrl+z', { slideshow: true, viewer: true }, { do: 'slideshowUndo' }],
    ['Ctrl+f', { slideshow: true }, null],
    // The slideshow editor: its own undo (Shift too, no redo), its keys left to it; the player holds all.
    ['Ctrl+z', { slideshow: true }, { do: 'slideshowUndo' }],
    ['Ctrl+Shift+Z', { slideshow: true }, { do: 'slideshowUndo' }],
    ['Ctrl+a', { slideshow: true }, { do: 'leave' }],
    ['Ctrl+ArrowLeft', { slideshow: true, focus: 'other' }, { do: 'leave' }],
    ['Escape', { slideshow: true }, { do: 'leave' }],
    ['Space', { slideshow: true, slideshowPlayer: true }, { do: 'swallow' }],
    ['Escape', { slideshow: true, slideshowPlayer: true }, { do: 'leave' }],
    ['o', { slideshow: true }, { do: 'sourceMode', mode: 'folders' }],
    ['u', { slideshow: true }, null],
    // The list's command +/- take the song into or out of the collection; otherwise they zoom.
    ['Ctrl+Plus', { display: 'list', audioTarget: true }, { do: 'trackCollection', add: true }],
    ['Ctrl+=', { display: 'list', audioTarget: true }, { do: 'trackCollection', add: true }],
    ['Ctrl+-', { display: 'list', audioTarget: true }, { do: 'trackCollection', add: false }],
    ['Ctrl+-', { display: 'list' }, { do: 'zoom', by: -0.12 }],
    ['Ctrl+Plus', { audioTarget: true }, { do: 'zoom', by: 0.12 }],
    // The crop request: the focused item without a viewer; the viewer crops its own asset itself.
    ['Ctrl+Shift+A', {}, { do: 'crop' }],
    ['Ctrl+Shift+A', { viewer: true }, { do: 'leave' }],
    ['Ctrl+Shift+A', { focus: 'editable' }, { do: 'leave' }],
    // Mode "time" keeps its capture-time order.
    ['Ctrl+n', { sourceMode: 'time' }, { do: 'swallow' }],
    ['Ctrl+e', { sourceMode: 'time' }, { do: 'swallow' }],
    ['Ctrl+d', { sourceMode: 'time' }, { do: 'sort', by: 'captured' }],
    ['Ctrl+e', { sourceMode: 'time', collectionView: true }, { do: 'sort', by: 'manual' }],
    ['Ctrl+n', {}, { do: 'sort', by: 'name' }],
    // Delete: plain removes (from the collection in its view), the command key asks for the Trash.
    ['Delete', { collectionView: true }, { do: 'deleteKey' }],
    ['Backspace', {}, { do: 'deleteKey' }],
    ['Ctrl+Delete', { collectionView: true }, { do: 'trash' }],
    ['Alt+Delete', {}, null],
    ['Meta+Delete', { mac: true }, { do: 'trash' }],
    // Control is not the command key on a Mac: Control+Delete stays the system's.
    ['Ctrl+Delete', { mac: true }, null],
    ['Space', {}, { do: 'open' }],
    ['Space', { viewer: true }, { do: 'leave' }],
    // A card reached by Tab takes Space itself; its other keys are the grid's.
    ['Space', { focus: 'card' }, { do: 'leave' }],
    ['3', { focus: 'card' }, { do: 'rating', value: 3 }],
    ['Space', { confirm: true }, { do: 'leave' }],
    // Device items cannot be inverted, rotated, undone or removed.
    ...['Ctrl+i', 'Ctrl+l', 'Ctrl+r', 'Ctrl+z', 'j', 'Delete', 'Backspace'].map((k): Row => [
      k,
      { sourceMode: 'iphone' },
      { do: 'swallow' },
    ]),
    ['Ctrl+a', { sourceMode: 'iphone' }, { do: 'selectAll' }],
    // Typing into a field acts on nothing, whatever the letter.
    ...['o', 'u', '4', 'Delete', 'Ctrl+z', 'Ctrl+a', 'Ctrl+n', 'Escape', 'Space'].map((k): Row => [
      k,
      { focus: 'editable' },
      { do: 'leave' },
    ]),
    // ...except the search field's own toggle.
    ['Ctrl+f', { focus: 'editable' }, { do: 'toggleSearch' }],
    ['Ctrl+f', { viewer: true }, { do: 'leave' }],
    ['Ctrl+f', { preferences: true }, { do: 'leave' }],
    // Up and Down on a tree row move within the tree; the time tree keeps Shift with them.
    ['ArrowDown', { focus: 'treeRow', display: 'list' }, { do: 'leave' }],
    ['Shift+ArrowDown', { focus: 'timeRow', display: 'list' }, { do: 'leave' }],
    ['Shift+ArrowDown', { focus: 'treeRow', display: 'list' }, { do: 'focusStep', step: 1 }],
    // The list moves its focus from outside the grid too; inside the grid the grid does it.
    ['ArrowUp', { focus: 'other', display: 'list' }, { do: 'focusStep', step: -1 }],
    ['ArrowUp', { focus: 'grid', display: 'list' }, { do: 'leave' }],
    ['ArrowUp', { focus: 'other' }, null],
    // Ratings only from the grid.
    ['3', {}, { do: 'rating', value: 3 }],
    ['3', { focus: 'other' }, null],
    ['6', {}, null],
    ['Ctrl+0', {}, { do: 'zoomReset' }],
    ['Ctrl+Plus', {}, { do: 'zoom', by: 0.12 }],
    ['Ctrl+-', {}, { do: 'zoom', by: -0.12 }],
    ['Ctrl+c', {}, { do: 'copy' }],
    // Ctrl+P marks a panorama's sources from wherever the focus is, but not beside the slideshow
    // editor, in the viewer or with Shift.
    ['Ctrl+p', { focus: 'other' }, { do: 'panoramaMarking' }],
    ['Ctrl+p', { focus: 'treeRow', display: 'list' }, { do: 'panoramaMarking' }],
    ['Ctrl+p', { slideshow: true }, null],
    ['Ctrl+p', { viewer: true }, { do: 'leave' }],
    ['Ctrl+Shift+P', {}, null],
    ['Meta+p', { mac: true }, { do: 'panoramaMarking' }],
    ['Ctrl+c', { focus: 'other' }, null],
    // Letters: Shift may be down, Control or Alt may not.
    ['o', {}, { do: 'sourceMode', mode: 'folders' }],
    ['Shift+Z', {}, { do: 'sourceMode', mode: 'time' }],
    ['a', {}, { do: 'sourceMode', mode: 'selection' }],
    ['Alt+a', {}, null],
    ['g', { display: 'list' }, { do: 'display', mode: 'grid' }],
    ['r', { display: 'list' }, { do: 'display', mode: 'grid' }],
    ['l', {}, { do: 'display', mode: 'list' }],
    ['u', {}, { do: 'reverseSort' }],
    ['e', {}, { do: 'slideshowEditor' }],
    // Only the list labels its audio rows.
    ['t', { display: 'list' }, { do: 'audioLabels', by: 'tags' }],
    ['n', { display: 'list' }, { do: 'audioLabels', by: 'filename' }],
    ['t', {}, null],
    ['s', {}, { do: 'collectionsTab' }],
    ['i', {}, { do: 'infoTab' }],
    ['Ctrl+z', {}, { do: 'undo' }],
    ['Ctrl+Shift+Z', {}, { do: 'redo' }],
    ['Ctrl+l', {}, { do: 'rotate', direction: 'left' }],
    ['Ctrl+r', {}, { do: 'rotate', direction: 'right' }],
    ['Meta+r', { mac: true }, { do: 'rotate', direction: 'right' }],
    ['Ctrl+r', { mac: true }, null],
    ['Ctrl+Alt+r', {}, null],
    // The viewer turns its own picture.
    ['Ctrl+r', { viewer: true }, { do: 'leave' }],
    ['Meta+z', {}, null],
    ['Meta+z', { mac: true }, { do: 'undo' }],
    ['Escape', {}, { do: 'clearSelection' }],
    ['Ctrl+i', {}, { do: 'invert' }],
    ['Ctrl+a', {}, { do: 'selectAll' }],
    // With the viewer open the browsing keys are the viewer's.
    ...['o', '3', 'Delete', 'Ctrl+z', 'Escape', 'Ctrl+a'].map((k): Row => [
      k,
      { viewer: true },
      { do: 'leave' },
    ]),
    // While a dialog, a question or the preferences are open no shortcut acts behind them.
    // The relocation plan swallows every key but Tab, Escape and those of its buttons.
    ['Space', { relocationPlan: true }, { do: 'swallow' }],
    ['Delete', { relocationPlan: true }, { do: 'swallow' }],
    ['Tab', { relocationPlan: true }, { do: 'leave' }],
    ['Escape', { relocationPlan: true }, { do: 'leave' }],
    ['Enter', { relocationPlan: true, focus: 'button' }, { do: 'leave' }],
    ...(['message', 'confirm', 'prompt', 'modal', 'preferences'] as const).flatMap((open): Row[] =>
      ['u', 'Delete', 'Ctrl+z', 'Escape', 'Ctrl+Shift+A', 'Ctrl+p'].map((k) => [
        k,
        { [open]: true },
        { do: 'leave' },
      ]),
    ),
  ];
  test.each(rows)('%s with %o', (chord, s, expected) => {
    expect(act(chord, s)).toEqual(expected);
  });

  test('held toggles act once', () => {
    expect(act('Ctrl+f', {}, true)).toEqual({ do: 'swallow' });
    expect(act('Ctrl+Shift+A', {}, true)).toEqual({ do: 'swallow' });
    expect(act('Ctrl+n', {}, true)).toEqual({ do: 'swallow' });
    expect(act('Ctrl+p', {}, true)).toEqual({ do: 'swallow' });
    expect(act('4', {}, true)).toEqual({ do: 'swallow' });
    expect(act('Delete', {}, true)).toEqual({ do: 'swallow' });
    expect(act('Ctrl+Plus', {}, true)).toEqual({ do: 'zoom', by: 0.12 });
  });

  test('Delete is recognised by its code when the key is named otherwise', () => {
    const input = { ...parse('Unidentified'), code: 'Delete' };
    expect(keyAction(input, browsing)).toEqual({ do: 'deleteKey' });
  });
});

test('an event whose fields live on its prototype, as a browser event keeps them, is read the same', () => {
  const event = Object.create(parse('4')) as KeyInput;
  expect(keyAction(event, browsing)).toEqual({ do: 'rating', value: 4 });
});
