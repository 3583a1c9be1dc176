// The party player's two audio elements and the track each holds: a source set, given up, and an
// element that has fed the audio graph replaced by a fresh one before it takes a second source.
import type { AudioGainStage } from './audioGain';

export type ElementHandlers = Record<string, (el: HTMLAudioElement) => void>;

export function createPartyElements(
  make: () => HTMLAudioElement,
  gain: AudioGainStage,
  // Told of an element that leaves the player, so nothing waits on it any longer.
  dropped: (el: HTMLAudioElement) => void,
) {
  const fresh = () => {
    const el = make();
    el.crossOrigin = 'anonymous';
    return el;
  };
  const elements: HTMLAudioElement[] = [fresh(), fresh()];
  const holds = new Map<HTMLAudioElement, number>();
  const listening = new WeakMap<HTMLAudioElement, AbortController>();
  let handlers: ElementHandlers = {};

  const listen = (el: HTMLAudioElement) => {
    const stop = new AbortController();
    listening.set(el, stop);
    for (const [name, handle] of Object.entries(handlers))
      el.addEventListener(name, () => handle(el), { signal: stop.signal });
  };

  const release = (el: HTMLAudioElement) => {
    el.pause();
    el.removeAttribute('src');
    el.load();
    holds.delete(el);
  };

  // The engine sizes the graph's input by the channels of the element's source, and when the next
  // source has more (a stereo copy after a mono track) its samples reach the graph before the input
  // grows, which takes the page's media process down. So an element that fed the graph leaves it
  // and a new one takes its place.
  const renew = (el: HTMLAudioElement): HTMLAudioElement => {
    const slot = elements.indexOf(el);
    if (slot < 0 || !el.getAttribute('src') || gain.gainOf(el) === null) return el;
    gain.detach(el);
    listening.get(el)?.abort();
    release(el);
    dropped(el);
    const next = fresh();
    listen(next);
    el.parentNode?.replaceChild(next, el);
    elements[slot] = next;
    return next;
  };

  return {
    // The two slots; an element replaced keeps its slot, so index into this list, never keep one.
    elements,
    heldBy: (el: HTMLAudioElement) => holds.get(el),
    // The handlers of every element's events, now and for each element that takes a slot later.
    handle(next: ElementHandlers) {
      handlers = next;
      for (const el of elements) listen(el);
    },
    // Gives up the element's source; answers the element that holds its place now.
    empty(el: HTMLAudioElement): HTMLAudioElement {
      const next = renew(el);
      if (next === el) release(el);
      return next;
    },
    // Read by the scenarios: what each element does and the gain it is played at.
    diagnostics: (current: HTMLAudioElement) =>
      elements.map((el) => ({
        current: el === current,
        assetId: holds.get(el) ?? null,
        paused: el.paused,
        currentTime: el.currentTime,
        duration: Number.isFinite(el.duration) ? el.duration : null,
        volume: el.volume,
        src: el.getAttribute('src'),
        gain: gain.gainOf(el),
        envelope: gain.envelopeOf(el),
      })),
    // Sets the track's source on the element's slot; answers the element that plays it.
    load(from: HTMLAudioElement, url: string, id: number): HTMLAudioElement {
      const el = renew(from);
      el.src = url;
      el.load();
      holds.set(el, id);
      return el;
    },
  };
}
