import { describe, expect, it } from 'vitest';
import {
  audioOnly,
  clampGainDb,
  crossfadeEnvelopes,
  durationSeconds,
  endAction,
  leadingStart,
  nextPartyMode,
  readLoudnessSwitch,
  readPartyMode,
  type PartyMode,
} from './party';

describe('endAction', () => {
  const cases: [PartyMode, number, number, number | null, boolean, ReturnType<typeof endAction>][] = [
    // cut: jumps past a real trailing silence, ignores a short one
    ['cut', 195.9, 200, 4, true, null],
    ['cut', 196, 200, 4, true, 'cut'],
    ['cut', 199.9, 200, 0.3, true, null],
    ['cut', 199.9, 200, null, false, null],
    // crossfade: 3 s before the sound's end, only with a next track
    ['crossfade', 192.9, 200, 4, true, null],
    ['crossfade', 193, 200, 4, true, 'crossfade'],
    ['crossfade', 196.9, 200, 0.3, true, null],
    ['crossfade', 197, 200, 0.3, true, 'crossfade'],
    ['crossfade', 199, 200, 4, false, null],
    // dip: at sound end − 3, with or without a next track
    ['dip', 193, 200, 4, false, 'dip'],
    ['dip', 192, 200, 4, true, null],
    // a track shorter than the fade fades from its start
    ['crossfade', 0, 2, null, true, 'crossfade'],
    // a trailing silence longer than the track leaves no sound to play
    ['cut', 0, 2, 5, true, 'cut'],
    ['run', 199.9, 200, 4, true, null],
    ['crossfade', 199, Number.NaN, 4, true, null],
    ['crossfade', 199, Infinity, 4, true, null],
    ['crossfade', 199, 0, 4, true, null],
    ['cut', Number.NaN, 200, 4, true, null],
  ];
  it.each(cases)('%s at %s of %s (trailing %s, next %s) → %s', (mode, t, duration, trailing, next, want) => {
    expect(endAction(mode, t, duration, trailing, next)).toBe(want);
  });
});

describe('settings and small readings', () => {
  it.each([
    [null, 'crossfade'],
    ['run', 'run'],
    ['cut', 'cut'],
    ['dip', 'dip'],
    ['crossfade', 'crossfade'],
    ['fade', 'crossfade'],
    ['true', 'cut'],
    ['false', 'crossfade'],
    ['RUN', 'crossfade'],
  ])('stored mode %s reads as %s', (stored, mode) => expect(readPartyMode(stored)).toBe(mode));

  it('cycles the modes and reads the loudness switch', () => {
    expect(['run', 'cut', 'dip', 'crossfade'].map((m) => nextPartyMode(m as PartyMode))).toEqual([
      'cut',
      'dip',
      'crossfade',
      'run',
    ]);
    expect([null, 'true', 'false', 'no', ''].map(readLoudnessSwitch)).toEqual([
      true,
      true,
      false,
      true,
      true,
    ]);
  });

  it.each([
    [0.4, 0],
    [0.5, 0.5],
    [2.5, 2.5],
    [null, 0],
    [Number.NaN, 0],
  ])('leading silence %s starts at %s', (leading, start) => expect(leadingStart(leading)).toBe(start));

  it('clamps the gain and fades at equal power', () => {
    expect([40, -45, -6, Number.NaN].map(clampGainDb)).toEqual([12, -30, -6, 0]);
    for (const p of [0, 0.25, 0.5, 1]) {
      const e = crossfadeEnvelopes(p);
      expect(e.from ** 2 + e.to ** 2).toBeCloseTo(1);
    }
    expect(crossfadeEnvelopes(2)).toEqual({ from: Math.cos(Math.PI / 2), to: 1 });
  });

  it('reads record durations and narrows scopes to audio', () => {
    expect(['3:05', '1:02:03', '', null, '3', '1:xx', '1:2:3:4'].map(durationSeconds)).toEqual([
      185, 3723, 0, 0, 0, 0, 0,
    ]);
    expect(audioOnly({ mediaTypes: [] as string[] })).toEqual({ mediaTypes: ['audio'] });
    expect(audioOnly({ mediaTypes: ['video', 'audio'] })).toEqual({ mediaTypes: ['audio'] });
    expect(audioOnly({ mediaTypes: ['video'] })).toBeNull();
  });
});
