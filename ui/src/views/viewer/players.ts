// Helpers with which the media players drive their elements: the time of the frame really shown, short
// listening samples through Web Audio, pictures fetched one after another, a seek that lands where it
// was asked, and playback read, restored and handed between elements.
import { decodeListenSample, listenSampleRate, type ListenSample } from '../../model/listenSample';

type FrameCallbackVideo = HTMLVideoElement;
const hasFrameCallbacks = (v: HTMLVideoElement) =>
  typeof (v as { requestVideoFrameCallback?: unknown }).requestVideoFrameCallback === 'function';

// The media time of the last presented frame. Where the element has per-frame callbacks that is what
// they report; otherwise the current time while it plays with data.
export class FramePositionReader {
  private position = 0;
  private running = false;
  private handle: number | null = null;
  private readonly offs: (() => void)[] = [];

  constructor(private readonly video: FrameCallbackVideo) {
    const on = (event: string, f: () => void) => {
      video.addEventListener(event, f);
      this.offs.push(() => video.removeEventListener(event, f));
    };
    on('playing', () => (this.running = true));
    on('waiting', () => (this.running = false));
    on('pause', () => (this.running = false));
    if (hasFrameCallbacks(video)) this.arm();
  }

  private arm(): void {
    this.handle = this.video.requestVideoFrameCallback((_, meta) => {
      this.position = Math.max(0, meta.mediaTime);
      this.arm();
    });
  }

  read(): number {
    const v = this.video;
    if (v.paused && v.seeking) {
      if (Number.isFinite(v.currentTime)) this.position = v.currentTime;
    } else if (!hasFrameCallbacks(v) && this.running && !v.seeking && v.readyState >= 2) {
      this.position = v.currentTime;
    }
    return this.position;
  }

  dispose(): void {
    if (this.handle !== null) this.video.cancelVideoFrameCallback(this.handle);
    this.handle = null;
    this.offs.splice(0).forEach((off) => off());
  }
}

// Plays 0.1-second listening samples, one at a time; a newer request replaces a waiting one.
export class ListenSamplePlayer {
  private context: AudioContext | null = null;
  private playing: AudioBufferSourceNode | null = null;
  private revision = 0;
  private wanted: { time: number; gain: number; revision: number } | null = null;
  private draining = false;
  private disposed = false;

  constructor(
    private readonly fetchSample: (time: number) => Promise<ListenSample>,
    private readonly onError: (error: unknown) => void,
    private readonly makeContext: () => AudioContext = () =>
      new AudioContext({ sampleRate: listenSampleRate }),
  ) {}

  // Makes and resumes the output inside a user gesture.
  prepare(): void {
    if (this.disposed) return;
    this.context ??= this.makeContext();
    void this.context.resume().catch(() => undefined);
  }

  stop(): void {
    this.revision++;
    this.wanted = null;
    try {
      this.playing?.stop();
    } catch {
      // already ended
    }
    this.playing = null;
  }

  request(time: number, gain = 1): void {
    if (this.disposed || !Number.isFinite(time) || time < 0) return;
    this.stop();
    this.prepare();
    this.wanted = { time, gain: Math.min(1, Math.max(0, gain)), revision: this.revision };
    void this.drain();
  }

  dispose(): void {
    this.stop();
    this.disposed = true;
    void this.context?.close().catch(() => undefined);
    this.context = null;
  }

  private async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.wanted) {
        const job = this.wanted;
        this.wanted = null;
        const stale = () => this.disposed || job.revision !== this.revision;
        try {
          const sample = await this.fetchSample(job.time);
          if (stale()) continue;
          const channels = decodeListenSample(sample, job.gain);
          if (!channels || !this.context) continue;
          const buffer = this.context.createBuffer(channels.length, channels[0].length, listenSampleRate);
          channels.forEach((data, c) => buffer.copyToChannel(data as Float32Array<ArrayBuffer>, c));
          const source = this.context.createBufferSource();
          source.buffer = buffer;
          source.connect(this.context.destination);
          this.playing = source;
          source.start();
        } catch (error) {
          if (!stale()) this.onError(error);
        }
      }
    } finally {
      this.draining = false;
    }
  }
}

// Fetches pictures for a list of times one after another; a new run ends the previous one first.
export class SequentialFrameLoader<P> {
  private generation = 0;
  private current: Promise<void> = Promise.resolve();

  async load(
    times: readonly number[],
    fetch: (t: number) => Promise<P>,
    deliver: (index: number, picture: P) => void,
  ) {
    const generation = ++this.generation;
    await this.current.catch(() => undefined);
    if (generation !== this.generation) return;
    const run = (async () => {
      for (let i = 0; i < times.length; i++) {
        if (generation !== this.generation) return;
        let picture: P;
        try {
          picture = await fetch(times[i]);
        } catch {
          continue;
        }
        if (generation === this.generation) deliver(i, picture);
      }
    })();
    this.current = run;
    await run;
  }

  cancel(): void {
    this.generation++;
  }
}

interface Seekable {
  currentTime: number;
  seeking: boolean;
}

// A seek that lands where it was asked: while the element still seeks elsewhere, the target waits,
// and every "seeked" checks again.
export class SeekTargetSettler {
  private target: number | null = null;

  request(player: Seekable, t: number): void {
    if (!Number.isFinite(t)) return;
    this.target = t;
    if (!player.seeking) this.settle(player);
  }

  settle(player: Seekable): void {
    if (this.target === null) return;
    if (Math.abs(player.currentTime - this.target) > 0.002) player.currentTime = this.target;
    else this.target = null;
  }

  reset(): void {
    this.target = null;
  }
}

export interface Playback {
  position: number;
  playing: boolean;
}

export function readPlayback(
  player: { currentTime: number; paused: boolean; ended: boolean } | null,
  fallback: Playback,
): Playback {
  if (!player) return fallback;
  const t = player.currentTime;
  return {
    position: Number.isFinite(t) ? Math.max(0, t) : fallback.position,
    playing: !player.paused && !player.ended,
  };
}

export function restorePlayback(player: HTMLMediaElement, state: Playback): void {
  const position = Number.isFinite(state.position) ? Math.max(0, state.position) : 0;
  const duration = player.duration;
  player.currentTime = Number.isFinite(duration) && duration > 0 ? Math.min(position, duration) : position;
  if (state.playing) void player.play().catch(() => undefined);
  else player.pause();
}

// Hands a player over to a new element; the old one stops and lets its source go.
export function bindPlayer(previous: HTMLMediaElement | null, next: HTMLMediaElement | null): void {
  if (!previous || previous === next) return;
  previous.autoplay = false;
  previous.pause();
  previous.removeAttribute('src');
  previous.load();
}
