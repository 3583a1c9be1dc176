import { describe, expect, test } from 'vitest';
import {
  carryRegionSelection,
  clampToSelection,
  cutRegions,
  dragMarkerTime,
  exportRegionList,
  filmstripTimes,
  followCursor,
  formatClock,
  formatCutTime,
  formatCutTimeBare,
  formatTimecode,
  moveMarker,
  moveMarkerFree,
  nearestCutPoint,
  normalizeCutMarkers,
  parseMarkerTime,
  parseTimecode,
  regionAtTime,
  roundMs,
  snapMarkersMerging,
  snapMarkersStrict,
  timelineX,
  zoomTimeline,
  waveformPath,
  type CutMarker,
} from './cut';

const mk = (id: string, time: number): CutMarker => ({ id, time });
const ntsc = { fps: 30000 / 1001, timecode: '01:00:00;00' };
const pal = { fps: 25, timecode: '' };

describe('markers and regions', () => {
  test.each([
    ['just after the start', [mk('a', 0.0005)], []],
    ['just before the end', [mk('a', 9.9995)], []],
    ['the first region’s id', [mk('file-start', 3)], []],
    ['a duplicate id', [mk('a', 3), mk('a', 5)], ['a']],
    ['a time that is no number', [mk('a', NaN), mk('b', 2)], ['b']],
    ['no id', [mk('', 2)], []],
    ['two markers a float hair under 1 ms apart', [mk('a', 2), mk('b', 2.0009999995)], ['a', 'b']],
    ['two markers 0.9 ms apart', [mk('b', 2.0009), mk('a', 2)], ['a']],
    ['out of order', [mk('b', 5), mk('a', 1)], ['a', 'b']],
  ])('normalising drops %s', (_, markers, kept) => {
    expect(normalizeCutMarkers(10, markers).map((m) => m.id)).toEqual(kept);
  });

  test('an unusable duration keeps no marker and makes no region', () => {
    for (const d of [0, -1, NaN, Infinity]) {
      expect(normalizeCutMarkers(d, [mk('a', 1)])).toEqual([]);
      expect(cutRegions(d, [])).toEqual([]);
    }
  });

  test('regions run from marker to marker; without markers one covers the file', () => {
    expect(cutRegions(10, [])).toEqual([{ id: 'file-start', start: 0, end: 10, index: 0 }]);
    expect(cutRegions(10, [mk('b', 7), mk('a', 3)])).toEqual([
      { id: 'file-start', start: 0, end: 3, index: 0 },
      { id: 'a', start: 3, end: 7, index: 1 },
      { id: 'b', start: 7, end: 10, index: 2 },
    ]);
  });

  test('the region at a time', () => {
    const regions = cutRegions(10, [mk('a', 3)]);
    expect(regionAtTime(regions, 3)?.id).toBe('a');
    expect(regionAtTime(regions, 2.999)?.id).toBe('file-start');
    expect(regionAtTime(regions, 10)?.id).toBe('a');
    expect(regionAtTime(regions, -1)?.id).toBe('file-start');
    expect(regionAtTime([], 1)).toBeNull();
  });

  test('a moved marker stops 1 ms short of its neighbours and of the file’s ends', () => {
    const ms = [mk('a', 3), mk('b', 5)];
    expect(moveMarkerFree(10, ms, 'a', 6)[0].time).toBeCloseTo(4.999, 9);
    expect(moveMarkerFree(10, ms, 'a', -4)[0].time).toBeCloseTo(0.001, 9);
    expect(moveMarkerFree(10, ms, 'b', 99)[1].time).toBeCloseTo(9.999, 9);
    expect(moveMarkerFree(10, ms, 'x', 4)).toEqual(ms);
    expect(moveMarkerFree(10, ms, 'a', NaN)).toEqual(ms);
  });

  test('the selection moves to the new regions that overlap the selected old ones', () => {
    const before = cutRegions(10, [mk('a', 5)]);
    const after = cutRegions(10, [mk('a', 5), mk('b', 7)]);
    expect(carryRegionSelection(before, after, ['a'])).toEqual(['a', 'b']);
    const merged = cutRegions(10, []);
    expect(carryRegionSelection(before, merged, ['a'])).toEqual(['file-start']);
    expect(carryRegionSelection(before, after, [])).toEqual([]);
  });

  test('exported regions keep the file’s order, not the order of clicking', () => {
    const regions = cutRegions(10, [mk('a', 3), mk('b', 7)]);
    expect(exportRegionList(regions, ['b', 'file-start'])).toEqual([
      { start: 0, end: 3, number: 1 },
      { start: 7, end: 10, number: 3 },
    ]);
  });

  test('a marker is held for half a second before it moves, and moves from where the hold ended', () => {
    const drag = {
      id: 'a',
      pointerId: 1,
      pressedAt: 1000,
      anchorX: 100,
      markerTime: 4,
      secondsPerPixel: 0.01,
    };
    expect(dragMarkerTime(drag, 1, 150, 1499)).toBeNull();
    expect(drag.anchorX).toBe(150);
    expect(dragMarkerTime(drag, 2, 300, 1600)).toBeNull();
    expect(dragMarkerTime(drag, 1, 250, 1600)).toBeCloseTo(5, 9);
  });
});

describe('cut points', () => {
  test.each([
    ['a tie goes to the earlier point', [1, 2], 1.5, 0, 10, 1],
    ['the nearer one', [1, 2], 1.6, 0, 10, 2],
    ['before every point', [1, 2], 0.2, 0, 10, 1],
    ['after every point', [1, 2], 7, 0, 10, 2],
    ['points outside the bounds are skipped', [0, 1, 2, 9], 0.1, 0.5, 8, 1],
    ['from past the upper bound, the last inside', [1, 2, 3, 9], 9, 0.001, 5, 3],
    ['none inside the bounds', [1, 2], 1.5, 3, 4, null],
    ['no points', [], 1, 0, 10, null],
    ['a time that is no number', [1, 2], NaN, 0, 10, null],
  ])('nearest: %s', (_, points, t, lo, hi, want) => {
    expect(nearestCutPoint(points, t, lo, hi)).toBe(want);
  });

  test('two markers nearest to one point: strict snapping collides, merging keeps the first', () => {
    const ms = [mk('a', 1.9), mk('b', 2.1), mk('c', 5.2)];
    const points = [0, 2, 5, 10];
    expect(snapMarkersStrict(10, ms, points)).toBeNull();
    expect(snapMarkersMerging(10, ms, points)).toEqual({ markers: [mk('a', 2), mk('c', 5)], merged: 1 });
    expect(snapMarkersStrict(10, [mk('a', 1.9), mk('c', 5.2)], points)).toEqual([mk('a', 2), mk('c', 5)]);
  });

  test('merging drops markers whose point is the file’s start or end', () => {
    expect(snapMarkersMerging(10, [mk('a', 0.2), mk('b', 9.8)], [0, 10])).toEqual({ markers: [], merged: 2 });
    expect(snapMarkersStrict(10, [mk('a', 0.2)], [0, 10])).toBeNull();
  });

  test('a video marker without re-encoding moves only between cut points inside its neighbours', () => {
    const ms = [mk('a', 2), mk('b', 6)];
    const rule = { video: true, reencode: false, cutPoints: [0, 2, 4, 6, 8] };
    expect(moveMarker(10, ms, 'a', 4.4, rule)).toEqual([mk('a', 4), mk('b', 6)]);
    expect(moveMarker(10, ms, 'a', 7, rule)).toEqual([mk('a', 4), mk('b', 6)]);
    expect(moveMarker(10, ms, 'a', 4.4, { ...rule, cutPoints: null })).toEqual(ms);
    expect(moveMarker(10, ms, 'a', 4.4, { ...rule, reencode: true })[0].time).toBe(4.4);
  });
});

describe('the timeline', () => {
  test('zooming in keeps the cursor at its place on screen unless the window hits an end', () => {
    const view = zoomTimeline(100, { zoom: 1, offset: 0 }, 30, 2);
    expect(view).toEqual({ zoom: 2, offset: 15 });
    expect(timelineX(30, view, 100)).toBeCloseTo(timelineX(30, { zoom: 1, offset: 0 }, 100), 9);
    expect(zoomTimeline(100, { zoom: 2, offset: 50 }, 95, 2).offset).toBeCloseTo(72.5, 9);
    // Zooming out from the right half clamps at the file's end.
    expect(zoomTimeline(100, { zoom: 2, offset: 50 }, 90, 0.5)).toEqual({ zoom: 1, offset: 0 });
    expect(zoomTimeline(100, { zoom: 1, offset: 0 }, 30, 0.5)).toEqual({ zoom: 1, offset: 0 });
    expect(zoomTimeline(NaN, { zoom: 4, offset: 3 }, 30, 2)).toEqual({ zoom: 1, offset: 0 });
  });

  test('the view follows a cursor that left it and otherwise stays', () => {
    const view = { zoom: 4, offset: 0 };
    expect(followCursor(view, 100, 20)).toBe(view);
    expect(followCursor(view, 100, 50)).toEqual({ zoom: 4, offset: 37.5 });
    expect(followCursor(view, 100, 99)).toEqual({ zoom: 4, offset: 75 });
  });

  test.each([
    [1, 2, 5, true, 2],
    [6, 2, 5, true, 2],
    [5, 2, 5, true, 2],
    [6, 2, 5, false, 5],
    [3, 2, 5, false, 3],
  ])('clamping %d into [%d, %d] (wrap %s) gives %d', (t, a, b, wrap, want) => {
    expect(clampToSelection(t, a, b, wrap)).toBe(want);
  });

  test('filmstrip times sit in the middle of equal slices, rounded to milliseconds', () => {
    expect(filmstripTimes(0, 15, 15)).toEqual(Array.from({ length: 15 }, (_, i) => i + 0.5));
    expect(filmstripTimes(0, 1, 3)).toEqual([0.167, 0.5, 0.833]);
    expect(roundMs(0.0005)).toBe(0.001);
    expect(roundMs(-0.0005)).toBe(-0);
  });
});

describe('time codes', () => {
  test.each([
    ['00:01:00;00', null],
    ['00:01:00;01', null],
    ['00:01:00;02', 1800],
    ['00:10:00;00', 17982],
    ['01:00:00;00', 107892],
    ['24:00:00;00', null],
    ['00:60:00;00', null],
    ['00:00:00;30', null],
    ['0:00:01;00', 30],
    ['00:00:01', null],
  ])('drop-frame %s reads as %s', (text, want) => {
    expect(parseTimecode(text, ntsc)).toBe(want);
  });

  test('at 25 fps the frame count stops at 24', () => {
    expect(parseTimecode('00:00:01:24', pal)).toBe(49);
    expect(parseTimecode('00:00:01:25', pal)).toBeNull();
  });

  test('every drop-frame label of the first eleven minutes survives reading and printing', () => {
    const end = parseTimecode('00:11:00;02', ntsc)!;
    for (let f = 0; f < end; f++) {
      const label = formatTimecode(f, ntsc);
      expect(parseTimecode(label, ntsc)).toBe(f);
    }
    expect(formatTimecode(1799, ntsc)).toBe('00:00:59;29');
    expect(formatTimecode(1800, ntsc)).toBe('00:01:00;02');
  });

  test.each([
    [0, 'tc', false, '01:00:00;00'],
    [60.06, 'tc', false, '01:01:00;02'],
    [60, 'tc', true, '00:00:59:28'],
    [12.34, 'sec', false, '12,340 s'],
    [-3, 'sec', false, '0,000 s'],
    [NaN, 'fr', false, '0 fr'],
    [1, 'fr', false, '29 fr'],
  ] as const)('%d s in %s (from zero %s) reads %s', (t, mode, fromZero, want) => {
    expect(formatCutTime(t, mode, ntsc, fromZero)).toBe(want);
  });

  test('the bare text drops the unit', () => {
    expect(formatCutTimeBare(2, 'sec', pal)).toBe('2,000');
    expect(formatCutTimeBare(2, 'fr', pal)).toBe('50');
    expect(formatCutTime(2, 'tc', pal)).toBe('00:00:02:00');
  });

  test.each([
    ['01:00:00;00', 'tc', 0],
    ['01:00:01;00', 'tc', 30 / ntsc.fps],
    ['00:59:59;29', 'tc', (30 * 86400 - 2 * 1296 - 1) / ntsc.fps],
    ['00:01:00;00', 'tc', null],
    ['3,25', 'sec', 3.25],
    ['3.25', 'sec', 3.25],
    [' 7 ', 'sec', 7],
    ['-1', 'sec', null],
    ['1e3', 'sec', null],
    ['3,', 'sec', null],
    ['30', 'fr', 30 / ntsc.fps],
    ['12.5', 'fr', null],
  ] as const)('the marker field text %s in %s gives %s', (text, mode, want) => {
    const got = parseMarkerTime(text, mode, ntsc);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  test.each([
    [NaN, '0:00'],
    [-5, '0:00'],
    [75, '1:15'],
    [3725, '1:02:05'],
  ])('the clock shows %d as %s', (t, want) => {
    expect(formatClock(t)).toBe(want);
  });
});

describe('the waveform path', () => {
  const strokes = (d: string) => d.match(/M/g)?.length ?? 0;
  test('draws at most 2,000 columns, each the largest peak of its run', () => {
    const peaks = Array.from({ length: 51200 }, (_, i) => (i === 3 ? 1 : 0.25));
    const d = waveformPath({ duration: 100, peaks }, null, { zoom: 1, offset: 0 }, 100);
    expect(strokes(d)).toBeLessThanOrEqual(2000);
    expect(d.startsWith('M0.0 8.0V232.0M0.8 92.0V148.0')).toBe(true);
  });

  test('takes the slice only when it covers the whole visible span', () => {
    const wave = { duration: 100, peaks: Array(1000).fill(0.5) };
    const view = { zoom: 40, offset: 10 };
    const covering = { start: 10, end: 12.5, peaks: Array(100).fill(1) };
    expect(waveformPath(wave, covering, view, 100)).toContain('V232.0');
    const short = { ...covering, end: 12 };
    expect(waveformPath(wave, short, view, 100)).not.toContain('V232.0');
    expect(waveformPath(null, null, view, 100)).toBe('');
  });

  test('prints its numbers as toFixed(1) does, halves and values below zero included', () => {
    // One peak per unit of width: column i stands at x = i, its peak reaches 120 ± h.
    const heights = [0.25, 0.05, 0.15, 12.35, 1.005, 111.95, 0, 112, 37.45, 0.35 * 112];
    const peaks = Array.from({ length: 1600 }, (_, i) => heights[i % heights.length] / 112);
    const want = peaks
      .map((p, i) => `M${i.toFixed(1)} ${(120 - p * 112).toFixed(1)}V${(120 + p * 112).toFixed(1)}`)
      .join('');
    expect(waveformPath({ duration: 1600, peaks }, null, { zoom: 1, offset: 0 }, 1600)).toBe(want);
    // A view starting inside a column draws that column just left of the edge.
    const shifted = waveformPath({ duration: 1600, peaks }, null, { zoom: 2, offset: 0.02 }, 1600);
    expect(shifted.startsWith(`M${(-0.04).toFixed(1)} 119.8V120.3M2.0 `)).toBe(true);
  });
});
