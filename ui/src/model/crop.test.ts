import { describe, expect, test } from 'vitest';
import {
  cropRectFree,
  cropRectFromView,
  fitBox,
  frameNumberAt,
  overflowSides,
  parseRotationText,
  parseZoomText,
  ratioRect,
  resizeRect,
} from './crop';
import { changeAspect, cropOutput, cropRect, dragEdges, scaledFrame, startCrop } from './cropSession';

describe('crop geometry', () => {
  test.each([
    // image, frame, output, zoom, pan → rectangle
    [
      'whole picture at zoom 1',
      [4000, 3000],
      [800, 600],
      [4000, 3000],
      1,
      [0, 0],
      { x: 0, y: 0, width: 4000, height: 3000 },
    ],
    [
      'zoom 2 shows the middle quarter',
      [4000, 3000],
      [800, 600],
      [4000, 3000],
      2,
      [0, 0],
      { x: 1000, y: 750, width: 2000, height: 1500 },
    ],
    // Panning right by 100 frame pixels moves the part left by 100 × w / frameW picture pixels.
    [
      'pan in frame pixels',
      [4000, 3000],
      [800, 600],
      [4000, 3000],
      1,
      [100, -60],
      { x: -500, y: 300, width: 4000, height: 3000 },
    ],
    // Both pan components go through w / frameW: at matching aspect that is h / frameH (5 = 3000 / 600).
    [
      'vertical pan at matching aspect',
      [4000, 3000],
      [800, 600],
      [4000, 3000],
      1,
      [0, 60],
      { x: 0, y: -300, width: 4000, height: 3000 },
    ],
    [
      'a tiny output never goes below 1 px',
      [4000, 3000],
      [800, 600],
      [1, 1],
      6,
      [0, 0],
      { x: 2000, y: 1500, width: 1, height: 1 },
    ],
  ])('cropRectFromView: %s', (_, [iw, ih], [fw, fh], [ow, oh], z, [px, py], want) => {
    expect(cropRectFromView(iw, ih, fw, fh, ow, oh, z, px, py)).toEqual(want);
  });

  test.each([
    ['zero frame', [4000, 3000, 0, 600, 4000, 3000, 1]],
    ['zero zoom', [4000, 3000, 800, 600, 4000, 3000, 0]],
    ['NaN output', [4000, 3000, 800, 600, NaN, 3000, 1]],
    ['negative image', [-1, 3000, 800, 600, 4000, 3000, 1]],
  ])('cropRectFromView gives nothing for %s', (_, args) => {
    expect(
      cropRectFromView(...(args as [number, number, number, number, number, number, number]), 0, 0),
    ).toBeNull();
  });

  test('cropRectFree: the largest box of the wanted aspect inside the picture, reduced by the zoom', () => {
    // 16:9 inside 4000 × 3000: full width, 2250 high.
    expect(cropRectFree(4000, 3000, 800, 450, 1920, 1080, 1, 0, 0)).toEqual({
      x: 0,
      y: 375,
      width: 4000,
      height: 2250,
    });
    // A square inside a landscape: the full height.
    expect(cropRectFree(4000, 3000, 500, 500, 10, 10, 2, 0, 0)).toEqual({
      x: 1250,
      y: 750,
      width: 1500,
      height: 1500,
    });
    expect(cropRectFree(4000, 3000, 500, 500, 0, 10, 1, 0, 0)).toBeNull();
  });

  test.each([
    ['landscape into a wide stage', [4000, 3000, 1330, 755], { width: 1006.6666666666666, height: 755 }],
    ['portrait into a wide stage', [3000, 4000, 1330, 755], { width: 566.25, height: 755 }],
    ['a scale limit keeps a small output small', [200, 100, 1330, 755, 1], { width: 200, height: 100 }],
    ['a stage below 1 px still gives 1 px', [4000, 3000, -20, -20], { width: 1, height: 1 }],
  ])('fitBox: %s', (_, args, want) => {
    expect(fitBox(...(args as [number, number, number, number, number?]))).toEqual(want);
  });

  test('resizeRect: the dragged edge moves, the opposite one stays, and never closer than the minimum', () => {
    const r = { x: 100, y: 100, width: 400, height: 300 };
    expect(resizeRect(r, ['w'], 50, 0, 0.5)).toEqual({ x: 150, y: 100, width: 350, height: 300 });
    // Dragged far past the east edge: stops at minSize, the east edge stays at 500.
    expect(resizeRect(r, ['w'], 10_000, 0, 0.5)).toEqual({ x: 499.5, y: 100, width: 0.5, height: 300 });
    expect(resizeRect(r, ['n', 'e'], 30, -20, 1)).toEqual({ x: 100, y: 80, width: 430, height: 320 });
    expect(resizeRect(r, ['s'], 0, -1000, 2)).toEqual({ x: 100, y: 100, width: 400, height: 2 });
  });

  test('ratio modes: the part has the ratio and the full height of the picture, or its width when narrower', () => {
    const frame = { width: 900, height: 600 };
    expect(ratioRect(3 / 2, 4000, 3000, frame, 1, 0, 0)).toEqual({
      x: -250,
      y: 0,
      width: 4500,
      height: 3000,
    });
    // A wider ratio than the picture keeps the height and reaches past the sides.
    expect(ratioRect(4 / 3, 3000, 4000, { width: 600, height: 450 }, 1, 0, 0)).toEqual({
      x: -1166,
      y: 0,
      width: 5333,
      height: 4000,
    });
    // A narrower one keeps the width.
    expect(ratioRect(4 / 3, 4000, 2000, { width: 800, height: 600 }, 1, 0, 0)).toEqual({
      x: 0,
      y: -500,
      width: 4000,
      height: 3000,
    });
    expect(ratioRect(4 / 3, 4000, 3000, { width: 800, height: 600 }, 2, 40, 0)?.x).toBe(900);
  });

  test('a crop turned by 10° whose corners leave the picture marks those sides', () => {
    const whole = { x: 0, y: 0, width: 4000, height: 3000 };
    expect([...overflowSides(whole, 4000, 3000, 0)]).toEqual([]);
    expect(new Set(overflowSides(whole, 4000, 3000, 10))).toEqual(
      new Set(['top', 'right', 'bottom', 'left']),
    );
    // A small middle part stays inside even when turned.
    expect([...overflowSides({ x: 1500, y: 1000, width: 1000, height: 1000 }, 4000, 3000, 10)]).toEqual([]);
    // Unturned, only the side that is more than 1 px out.
    expect([...overflowSides({ x: -1, y: -2, width: 4001, height: 3000 }, 4000, 3000, 0.04)]).toEqual([
      'top',
    ]);
  });

  test.each([
    [0, 25, 1],
    [1, 25, 26],
    [0.04, 25, 2],
    // 30000/1001 fps: frame 1000 starts at 33.3667 s; floating error must not give 999.
    [999 / (30000 / 1001), 30000 / 1001, 1000],
  ])('a snapshot at %s s with %s fps is frame %i', (t, fps, n) => {
    expect(frameNumberAt(t, fps)).toBe(n);
  });

  test.each([
    ['1,5', 1.5],
    ['0.05', 0.05],
    ['6', 6],
    ['2.345', 2.35],
    ['0.04', null],
    ['7', null],
    ['abc', null],
    ['', null],
  ])('zoom text %j', (text, want) => expect(parseZoomText(text)).toBe(want));

  test.each([
    ['-12,5', -12.5],
    ['0.15', 0.2],
    ['180', 180],
    ['181', null],
    ['1,2,3', null],
    ['--1', null],
  ])('rotation text %j', (text, want) => expect(parseRotationText(text)).toBe(want));
});

describe('a crop session', () => {
  const stage = { width: 1440, height: 900 };
  const photo = () => startCrop(4000, 3000, stage, { zoom: 1, offsetX: 0, offsetY: 0 });

  test('starts with the picture fitted into the stage less the margins, showing all of it', () => {
    const s = photo();
    expect(s.frame).toEqual({ width: 1007, height: 755 });
    expect(cropRect(s)).toEqual({ x: 0, y: 0, width: 4000, height: 3000 });
    expect(cropOutput(s, cropRect(s))).toEqual({ width: 4000, height: 3000 });
  });

  test('in mode "crop" the west edge dragged right keeps the east edge and never goes below 1 / zoom', () => {
    const s = changeAspect({ ...photo(), zoom: 2 }, 'crop', stage);
    const before = cropRect(s)!;
    const east = before.x + before.width;
    const moved = dragEdges(s, ['w'], 100, 0, stage);
    const after = cropRect(moved)!;
    expect(after.x + after.width).toBe(east);
    expect(after.width).toBeLessThan(before.width);
    const squeezed = cropRect(dragEdges(s, ['w'], 1e6, 0, stage))!;
    expect(squeezed.x + squeezed.width).toBe(east);
    expect(squeezed.width).toBeGreaterThanOrEqual(1);
  });

  test('an edge dragged far out stops at an output of 16384 px', () => {
    const s = changeAspect(photo(), 'crop', stage);
    const moved = dragEdges(s, ['e'], 1e6, 0, stage);
    expect(Number(moved.outW)).toBe(16384);
    expect(Number(moved.outH)).toBe(3000);
  });

  test('switching to "crop" keeps the part that was shown', () => {
    const s = { ...photo(), zoom: 2, offsetX: 50, offsetY: -30 };
    const before = cropRect(s)!;
    const after = cropRect(changeAspect(s, 'crop', stage))!;
    expect(Math.abs(after.x - before.x)).toBeLessThanOrEqual(1);
    expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(1);
    expect(after.width).toBe(before.width);
  });

  test.each(['original', '3:2', 'free', 'crop'] as const)(
    'a frame drawn smaller keeps the part in mode %s',
    (mode) => {
      const s = { ...changeAspect({ ...photo(), zoom: 1.5 }, mode, stage), offsetX: 40, offsetY: -25 };
      const smaller = cropRect(scaledFrame(s, 0.8))!;
      const before = cropRect(s)!;
      expect(smaller.width).toBe(before.width);
      expect(Math.abs(smaller.x - before.x)).toBeLessThanOrEqual(1);
      expect(Math.abs(smaller.y - before.y)).toBeLessThanOrEqual(1);
    },
  );

  test('a ratio mode derives the height from the width', () => {
    const s = changeAspect(photo(), '3:2', stage);
    const rect = cropRect(s)!;
    expect(rect.width / rect.height).toBeCloseTo(1.5, 2);
    expect(cropOutput({ ...s, outW: '3000' }, rect)).toEqual({ width: 3000, height: 2000 });
    expect(cropOutput({ ...s, outW: '0' }, rect)).toBeNull();
  });
});
