// The player on fake timers: the start pause, the image timer, the cross-fade, the end with and
// without repetition, Escape, the preview's start and the audio's start time.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryPlatform } from '../../../platform/memory';
import type { SlideshowSettings } from '../../../platform/records';
import { builtInSlideshowDefaults, motion } from '../../../model/slideshow';
import { asset } from '../../../test/fixtures';
import { SlideshowPlayer } from './SlideshowPlayer';

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'],
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settings = (extra: Partial<SlideshowSettings> = {}): SlideshowSettings => ({
  ...builtInSlideshowDefaults,
  standzeit: 1000,
  blendendauer: 200,
  startbild: 300,
  blendzeit: 500,
  ...extra,
});

function play(extra: Partial<SlideshowSettings> = {}, count = 3, preview = false, audio = 0) {
  const platform = memoryPlatform();
  const onClose = vi.fn();
  const s = settings(extra);
  const images = Array.from({ length: count }, (_, i) => asset(i + 1));
  const tracks = Array.from({ length: audio }, (_, i) =>
    asset(100 + i, { filename: 'a.mp3', extension: 'mp3' }),
  );
  render(
    <SlideshowPlayer
      images={images}
      audio={tracks}
      settings={s}
      preview={preview}
      onClose={onClose}
      setFullscreen={(on) => void platform.setFullscreen(on)}
      sourceOf={(a) => `media:${a.id}`}
      previewOf={(id) => Promise.resolve(`preview:${id}`)}
    />,
  );
  const current = () =>
    document.querySelector<HTMLImageElement>(
      '.slideshow-player-image:not(.slideshow-player-previous):not(.slideshow-player-next)',
    )!;
  const shownId = () => current().getAttribute('src');
  return { platform, onClose, s, current, shownId };
}

// In steps of 5 ms, so that what a timer sets up in an effect runs inside the span as it would live.
const advance = (ms: number) => {
  for (let left = ms; left > 0; left -= 5) act(() => vi.advanceTimersByTime(Math.min(5, left)));
};

describe('timing', () => {
  test('nothing moves and no timer runs before the start pause is over', () => {
    const t = play();
    expect(t.platform.fullscreen).toBe(true);
    expect(t.current().style.transform).toBe(motion(0, t.s).start);
    advance(290);
    expect(t.current().style.transform).toBe(motion(0, t.s).start);
    advance(30);
    expect(t.current().style.transform).toBe(motion(0, t.s).end);
    expect(t.current().style.transition).toBe('transform 1200ms, opacity 0ms');
    // The first image stands its full time from the end of the pause on.
    advance(970);
    expect(t.shownId()).toBe('media:1');
    advance(20);
    expect(t.shownId()).toBe('media:2');
  });

  test('the image that left fades out over the next one and goes away after the cross-fade', () => {
    const t = play({ startbild: 0 });
    advance(1010);
    const previous = () => document.querySelector<HTMLImageElement>('.slideshow-player-previous');
    expect(previous()?.getAttribute('src')).toBe('media:1');
    expect(previous()!.style.transition).toBe('opacity 200ms ease-in-out, transform 200ms ease-out');
    advance(20);
    expect(previous()!.style.opacity).toBe('0');
    expect(previous()!.style.transform).toBe(motion(0, t.s).end);
    expect(t.current().style.transform).toBe(motion(1, t.s).end);
    advance(200);
    expect(previous()).toBeNull();
  });

  test('the next image is loaded and decoded once the cross-fade is over, or at once if the change could come first', () => {
    const decoded: (string | null)[] = [];
    const own = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'decode');
    const decode = vi.fn(function (this: HTMLImageElement) {
      decoded.push(this.getAttribute('src'));
      return Promise.resolve();
    });
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { value: decode, configurable: true });
    const next = () => document.querySelector('.slideshow-player-next')?.getAttribute('src') ?? null;
    const previous = () => document.querySelector('.slideshow-player-previous');
    try {
      play({ startbild: 0 });
      expect(decoded).toEqual(['media:2']);
      advance(1010);
      expect(previous()).not.toBeNull();
      expect([next(), decoded]).toEqual([null, ['media:2']]);
      advance(200);
      expect(previous()).toBeNull();
      expect([next(), decoded]).toEqual(['media:3', ['media:2', 'media:3']]);
      cleanup();
      // Standing shorter than the fade: the next change comes while the fade runs, and finds its image.
      decoded.length = 0;
      const short = play({ startbild: 0, standzeit: 300, blendendauer: 500 });
      advance(310);
      expect(previous()).not.toBeNull();
      expect([next(), decoded]).toEqual(['media:3', ['media:2', 'media:3']]);
      advance(300);
      expect(short.shownId()).toBe('media:3');
    } finally {
      if (own) Object.defineProperty(HTMLImageElement.prototype, 'decode', own);
      else delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });

  test('without repetition the last image fades out and the player closes blendzeit later', () => {
    const t = play({ startbild: 0 }, 2);
    advance(2010);
    expect(document.querySelector('.slideshow-player.ending')).not.toBeNull();
    expect(t.current().style.opacity).toBe('0');
    expect(t.current().style.transition).toBe('transform 1200ms, opacity 500ms');
    advance(490);
    expect(t.onClose).not.toHaveBeenCalled();
    advance(20);
    expect(t.onClose).toHaveBeenCalledOnce();
    expect(t.platform.fullscreen).toBe(false);
  });

  test('with repetition the show runs on, a single image too', () => {
    const t = play({ startbild: 0, bild_loop: true }, 2);
    advance(2010);
    expect(t.shownId()).toBe('media:1');
    advance(10000);
    expect(t.onClose).not.toHaveBeenCalled();
    cleanup();
    const single = play({ startbild: 0, bild_loop: true }, 1);
    const first = single.current();
    advance(1010);
    // A new element, so it starts its motion again from the start.
    expect(single.current()).not.toBe(first);
    expect(single.onClose).not.toHaveBeenCalled();
  });

  test('the preview of the end starts at the image 15 s before it, for the rest of its time', () => {
    const t = play({ startbild: 0, standzeit: 5000, blendzeit: 1000 }, 10, true);
    expect(t.shownId()).toBe('media:8');
    advance(3990);
    expect(t.shownId()).toBe('media:8');
    advance(20);
    expect(t.shownId()).toBe('media:9');
  });
});

describe('closing and audio', () => {
  test('Escape closes before every other key handler and leaves full screen', () => {
    const other = vi.fn();
    window.addEventListener('keydown', other);
    const t = play();
    fireEvent.keyDown(window, { key: 'Escape' });
    window.removeEventListener('keydown', other);
    expect(t.onClose).toHaveBeenCalledOnce();
    expect(t.platform.fullscreen).toBe(false);
    expect(other).not.toHaveBeenCalled();
    advance(5000);
    expect(t.onClose).toHaveBeenCalledOnce();
  });

  test('only the first audio file plays, from the start offset, and again from 0 with audio_loop', () => {
    const t = play({ standzeit: 5000, blendzeit: 1000 }, 3, true, 2);
    const players = document.querySelectorAll('audio');
    expect(players).toHaveLength(1);
    const audio = players[0];
    expect(audio.getAttribute('src')).toBe('media:100');
    const playSpy = vi.spyOn(audio, 'play').mockResolvedValue(undefined);
    fireEvent.canPlay(audio);
    expect(audio.currentTime).toBe(1);
    audio.currentTime = 4;
    fireEvent.canPlay(audio);
    expect(audio.currentTime).toBe(4);
    fireEvent.ended(audio);
    expect(audio.currentTime).toBe(0);
    expect(playSpy).toHaveBeenCalledTimes(2);
    void t;
  });

  test('no audio element when audio is switched off', () => {
    play({ audio: false }, 1, false, 1);
    expect(document.querySelector('audio')).toBeNull();
  });

  test('an original that fails shows its rendered preview', async () => {
    const t = play();
    fireEvent.error(t.current());
    await act(async () => {
      await Promise.resolve();
    });
    expect(t.shownId()).toBe('preview:1');
  });
});
