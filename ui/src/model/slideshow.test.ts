import { describe, expect, test } from 'vitest';
import { asset } from '../test/fixtures';
import {
  addToShow,
  builtInSlideshowDefaults as defaults,
  candidates,
  defaultFieldValue,
  formatMinutes,
  moveInShow,
  motion,
  playerTiming,
  pushUndo,
  removeFromShow,
  showLengthSeconds,
  slideshowDefaults,
  splitterRatio,
  standzeitForLength,
  undoLimit,
} from './slideshow';

// Ids of 100 and up are audio files.
const isAudio = (id: number) => id >= 100;

describe('show length', () => {
  test.each([
    ['1:30', 10, 1000, 8900],
    ['0:05', 100, 1000, 100],
    ['90', 10, 1000, 8900],
    ['  2:5 ', 5, 0, 25000],
    ['10:00', 1, 0, 600000],
    ['1:60', 10, 1000, null],
    ['x', 10, 1000, null],
    ['1:', 10, 1000, null],
    ['-30', 10, 1000, null],
    ['1:30', 0, 1000, null],
  ])('%j with %i images and blendzeit %i sets standzeit %j', (text, images, blend, expected) => {
    expect(standzeitForLength(text, images, blend)).toBe(expected);
  });

  test('shown length rounds to seconds, never below zero, minutes unpadded', () => {
    expect(formatMinutes(showLengthSeconds(10, { standzeit: 8900, blendzeit: 1000 }))).toBe('1:30');
    expect(formatMinutes(showLengthSeconds(0, { standzeit: 5000, blendzeit: 0 }))).toBe('0:00');
    expect(formatMinutes(showLengthSeconds(1, { standzeit: 100, blendzeit: -5000 }))).toBe('0:00');
    expect(formatMinutes(showLengthSeconds(150, { standzeit: 5000, blendzeit: 1000 }))).toBe('12:31');
  });
});

describe('player timing', () => {
  test.each([
    // images, preview, total, offset, first index, first standing time
    [3, true, 16000, 1000, 0, 4000],
    [10, true, 51000, 36000, 7, 4000],
    [2, true, 11000, 0, 0, 5000],
    [10, false, 51000, 0, 0, 5000],
  ])('%i images (preview %s)', (images, preview, total, offset, firstIndex, firstStay) => {
    expect(playerTiming(images, { ...defaults, standzeit: 5000, blendzeit: 1000 }, preview)).toEqual({
      total,
      offset,
      firstIndex,
      firstStay,
    });
  });

  test('an offset in the end fade starts at the last image', () => {
    // 1 image of 5000 ms and a fade of 20 s: the offset lies past every image.
    const t = playerTiming(1, { ...defaults, standzeit: 5000, blendzeit: 20000 }, true);
    expect(t.firstIndex).toBe(0);
  });
});

describe('motion', () => {
  test('no zoom gives no motion whatever the strength', () => {
    const m = motion(3, { ...defaults, scale_start: 1, scale_ende: 1, bewegung: 5 });
    expect(m.amplitude).toBe(0);
    expect(Math.abs(m.x) + Math.abs(m.y)).toBe(0);
  });

  test('the defaults give an amplitude of 1.6 and opposite start and end offsets', () => {
    const m = motion(0, defaults);
    expect(m.amplitude).toBeCloseTo(1.6);
    expect(m.x).toBeCloseTo(Math.sin(17.31) * 1.6);
    expect(m.y).toBeCloseTo(Math.cos(29.17) * 1.6);
    expect(m.start).toBe(`translate(${m.x}vw, ${m.y}vw) scale(1)`);
    expect(m.end).toBe(`translate(${-m.x}vw, ${-m.y}vw) scale(1.04)`);
  });

  test('a zoom out moves as much as a zoom in; a negative strength does not move', () => {
    expect(motion(0, { ...defaults, scale_start: 1.04, scale_ende: 1 }).amplitude).toBeCloseTo(1.6);
    expect(motion(0, { ...defaults, bewegung: -1 }).amplitude).toBe(0);
  });
});

describe('order changes', () => {
  test('an added audio file lands after every image, an added image after the current one', () => {
    // Put after image 1, the audio file keeps its place before the other audio file.
    expect(addToShow([1, 2, 3, 100], [101], 1, isAudio)).toEqual({ ids: [1, 2, 3, 101, 100], current: 101 });
    expect(addToShow([1, 2, 3, 100], [4], 1, isAudio)).toEqual({ ids: [1, 4, 2, 3, 100], current: 4 });
    expect(addToShow([1, 2], [4], null, isAudio)).toEqual({ ids: [1, 2, 4], current: 4 });
  });

  test('several are inserted in the given order; the ones already there are left out', () => {
    expect(addToShow([1, 2], [5, 2, 4], 1, isAudio)).toEqual({ ids: [1, 5, 4, 2], current: 4 });
    expect(addToShow([1, 2], [2, 1], 1, isAudio)).toBeNull();
  });

  test('a move between images keeps audio last and does nothing onto a moved item', () => {
    expect(moveInShow([1, 2, 3, 100], [100], 1, true, isAudio)).toEqual({
      ids: [1, 2, 3, 100],
      current: 100,
    });
    expect(moveInShow([1, 2, 3, 4], [4, 2], 1, false, isAudio)).toEqual({ ids: [2, 4, 1, 3], current: 2 });
    expect(moveInShow([1, 2, 3, 4], [1], 3, true, isAudio)).toEqual({ ids: [2, 3, 1, 4], current: 1 });
    expect(moveInShow([1, 2, 3], [1, 2], 2, true, isAudio)).toBeNull();
  });

  test.each([
    // show, removed, current, next current, remaining images
    ['the current image: the one that took its place', [1, 2, 3, 100], [2], 2, 3, [1, 3]],
    ['the last image: the new last one', [1, 2, 3], [3], 3, 2, [1, 2]],
    ['several from the current on', [1, 2, 3, 4, 5], [2, 3], 2, 4, [1, 4, 5]],
    ['the only image: the audio that is left', [1, 100], [1], 1, 100, []],
    ['another item: the current stays', [1, 2, 3], [1], 3, 3, [2, 3]],
    ['everything: none', [1, 2], [1, 2], 1, null, []],
  ])('removing %s', (_name, show, removed, current, next, images) => {
    const edit = removeFromShow(show, removed, current, isAudio)!;
    expect(edit.current).toBe(next);
    expect(edit.remainingImages).toEqual(images);
    expect(edit.removed).toEqual(removed);
  });

  test('removing ids not in the show is no change', () => {
    expect(removeFromShow([1, 2], [7], 1, isAudio)).toBeNull();
  });
});

describe('candidates', () => {
  const assets = [
    asset(1, { filename: 'bild 10.jpg' }),
    asset(100, { filename: 'a.mp3', extension: 'MP3' }),
    asset(2, { filename: 'Bild 9.jpg' }),
    asset(3, { filename: 'äpfel.jpg' }),
    asset(4, { filename: 'im-show.jpg' }),
  ];
  test.each([
    ['collection', false, [1, 2, 3, 100]],
    ['collection', true, [100, 3, 2, 1]],
    ['name', false, [100, 3, 2, 1]],
    ['name', true, [1, 2, 3, 100]],
  ] as const)('sorted by %s (descending %s)', (sort, descending, expected) => {
    expect(candidates(assets, [4], sort, descending).map((a) => a.id)).toEqual(expected);
  });
});

describe('defaults, undo and splitter', () => {
  test('stored defaults overlay the built-ins; values of the wrong kind keep theirs', () => {
    expect(slideshowDefaults(undefined)).toEqual(defaults);
    expect(slideshowDefaults('kaputt')).toEqual(defaults);
    expect(
      slideshowDefaults({ standzeit: 7000, bild_loop: true, blendzeit: 2.5, scale_ende: 1.5, audio: 'ja' }),
    ).toEqual({ ...defaults, standzeit: 7000, bild_loop: true, scale_ende: 1.5 });
    // Values the back end would refuse on the first save keep their built-ins too.
    expect(slideshowDefaults({ standzeit: 99, startbild: -1, bewegung: 1.01, scale_start: 0.5 })).toEqual({
      ...defaults,
      scale_start: 0.5,
    });
  });

  test.each([
    ['standzeit', 100, 100],
    ['standzeit', 99, null],
    ['standzeit', 149.6, 150],
    ['blendzeit', 0, 0],
    ['blendzeit', -0.4, 0],
    ['startbild', -1, null],
    ['scale_start', 0.99, null],
    ['scale_ende', 1.08, 1.08],
    ['bewegung', 1, 1],
    ['bewegung', 1.01, null],
    ['bewegung', 0, 0],
  ] as const)('a typed default %s of %d is stored as %j', (key, typed, expected) => {
    expect(defaultFieldValue(key, typed)).toBe(expected);
  });

  test('the undo keeps its newest lists only', () => {
    let stack: number[][] = [];
    for (let i = 0; i < undoLimit + 5; i++) stack = pushUndo(stack, [i]);
    expect(stack).toHaveLength(undoLimit);
    expect(stack[0]).toEqual([5]);
    expect(stack.at(-1)).toEqual([undoLimit + 4]);
  });

  test.each([
    [0.95, 4],
    [0.7, 4],
    [0.69, 3],
    [0.5, 3],
    [0.49, 2],
    [-1, 2],
  ])('splitter at %f gives %i fifths', (r, fifths) => {
    expect(splitterRatio(r)).toBe(fifths);
  });
});
