import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import type { AssetRecord } from '../../platform/commands';
import { asset } from '../../test/fixtures';
import { allScope } from '../../model/scope';
import { createAudioGainStage } from './audioGain';
import { createPartyPlayback, LIST_WAIT_MS, unplayableText, type Frames } from './partyPlayback';

// An audio element as far as the player uses it: it loads at once, plays when asked (or refuses), and
// the test moves its time and fires its events.
class FakeAudio extends EventTarget {
  src = '';
  crossOrigin: string | null = null;
  className = '';
  preload = '';
  volume = 1;
  paused = true;
  ended = false;
  currentTime = 0;
  duration = Number.NaN;
  readyState = 0;
  networkState = 1;
  error: unknown = null;
  refuse = false;
  // Every source this element was set up with, in order.
  loaded: string[] = [];
  getAttribute = (name: string) => (name === 'src' && this.src ? this.src : null);
  removeAttribute = () => {
    this.src = '';
  };
  load() {
    if (this.src) this.loaded.push(this.src);
    this.readyState = this.src ? 4 : 0;
    this.currentTime = 0;
  }
  play() {
    if (this.refuse) return Promise.reject(new DOMException('no', 'NotSupportedError'));
    this.paused = false;
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  at(t: number, duration: number) {
    this.duration = duration;
    this.currentTime = t;
    this.dispatchEvent(new Event('timeupdate'));
  }
}

const track = (id: number, extra: Partial<AssetRecord> = {}) =>
  asset(id, { filename: `lied-${id}.mp3`, path: `/musik/lied-${id}.mp3`, extension: 'mp3', ...extra });

function setup(handlers: Handlers = {}, mode = 'cut', grid = { query: '' }) {
  const platform = memoryPlatform({
    list_asset_ids: () => [1, 2, 3],
    asset_data: ({ id }) => track(id),
    party_silence: () => ({ leading_seconds: 0, trailing_seconds: 0 }),
    cached_loudness_gain: () => null,
    ...handlers,
  });
  const said: string[] = [];
  const stored = new Map<string, string>([['lumora-party-mode', mode]]);
  const els: FakeAudio[] = [];
  let t = 0;
  let queue: (() => void)[] = [];
  const frames: Frames & { run(ms: number): void } = {
    request(step) {
      queue.push(step);
      return queue.length;
    },
    cancel() {
      queue = [];
    },
    now: () => t,
    run(ms) {
      for (let i = 0; i < ms / 16; i++) {
        t += 16;
        const q = queue;
        queue = [];
        q.forEach((f) => f());
      }
    },
  };
  // The elements whose source node left the audio graph.
  const outOfGraph: FakeAudio[] = [];
  const revealed: number[] = [];
  // Whether an element had been told to play when the grid's cursor was moved.
  const revealedPlaying: boolean[] = [];
  const party = createPartyPlayback({
    api: createBackendApi(platform),
    assetUrl: (p) => `asset://${p}`,
    showStatus: (t) => said.push(t),
    gridQuery: () => ({ query: grid.query, scope: allScope, sortOrder: 'name_asc' }),
    reveal: (id) => {
      revealed.push(id);
      revealedPlaying.push(els.some((el) => !el.paused));
    },
    bumpRevision: () => undefined,
    sendToFull: () => undefined,
    storage: { read: (k) => stored.get(k) ?? null, write: (k, v) => stored.set(k, v) },
    makeElement: () => {
      const el = new FakeAudio();
      els.push(el);
      return el as unknown as HTMLAudioElement;
    },
    frames,
    gain: createAudioGainStage(() => ({
      state: 'running',
      destination: {},
      createMediaElementSource: (el) => ({
        connect: () => undefined,
        disconnect: () => outOfGraph.push(el as unknown as FakeAudio),
      }),
      createGain: () => ({ gain: { value: 1 }, connect: () => undefined, disconnect: () => undefined }),
      resume: () => Promise.resolve(),
    })),
  });
  return { platform, party, said, els, frames, revealed, revealedPlaying, stored, outOfGraph };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
// A list start sets its track up in a task after the list's answer.
const settle = async () => {
  await tick();
  await tick();
};

beforeEach(() => vi.useRealTimers());

describe('party playback', () => {
  it('drops the late source answer of an older start', async () => {
    let answerFirst: (p: string | null) => void = () => undefined;
    const { party, els } = setup({
      playable_audio_path: ({ assetId }) =>
        assetId === 1 ? new Promise((r) => (answerFirst = r)) : `/kopien/${assetId}.wav`,
    });
    void party.playTrack(track(1, { extension: 'aiff', path: '/musik/eins.aiff' }));
    await party.playTrack(track(2, { extension: 'aif', path: '/musik/zwei.aif' }));
    answerFirst('/kopien/1.wav');
    await settle();
    expect(party.state.get().currentId).toBe(2);
    expect(els[0].src).toBe('asset:///kopien/2.wav');
    expect(party.state.get().playing).toBe(true);
  });

  it('plays the list on, cuts a real trailing silence and ends with the last track', async () => {
    const { party, els, said, revealed } = setup({
      party_silence: ({ assetId }) => ({ leading_seconds: 0, trailing_seconds: assetId === 1 ? 4 : 0.3 }),
    });
    await party.startListPlayback(track(1));
    expect(party.state.get()).toMatchObject({ listActive: true, listIndex: 0, currentId: 1 });
    const el = els[0];
    el.at(195, 200);
    expect(el.currentTime).toBe(195);
    el.at(196, 200);
    expect(el.currentTime).toBe(200);
    el.ended = true;
    el.dispatchEvent(new Event('ended'));
    await settle();
    expect(party.state.get()).toMatchObject({ currentId: 2, listIndex: 1 });
    expect(revealed).toContain(2);
    // a short trailing silence plays to the end
    await settle();
    els[0].at(199.9, 200);
    expect(els[0].currentTime).toBe(199.9);
    await party.nextTrack(1);
    expect(party.state.get().currentId).toBe(3);
    await party.nextTrack(1);
    expect(said).toContain('Dies ist der letzte Track der Liste.');
    expect(party.state.get().currentId).toBe(3);
  });

  it('skips a leading silence of 2.5 s but not of 0.4 s', async () => {
    const { party, els } = setup({
      party_silence: ({ assetId }) => ({ leading_seconds: assetId === 1 ? 2.5 : 0.4, trailing_seconds: 0 }),
    });
    await party.playTrack(track(1));
    await settle();
    expect(els[0].currentTime).toBe(2.5);
    await party.playTrack(track(2));
    await settle();
    expect(els[0].currentTime).toBe(0);
  });

  it('marks an unplayable track and stops the list', async () => {
    const { party, els, said } = setup();
    await party.startListPlayback(track(1));
    // As in the engine: a failed source keeps the element unpaused, with its error set.
    els[0].error = { code: 4 };
    els[0].dispatchEvent(new Event('error'));
    expect(party.state.get()).toMatchObject({ listActive: false, playing: false });
    // The position poll must not take the unpaused element for playing again.
    els[0].paused = false;
    await new Promise((resolve) => setTimeout(resolve, 450));
    expect(party.state.get().playing).toBe(false);
    expect(party.state.get().unplayable.has(1)).toBe(true);
    expect(said).toContain(unplayableText);
    els[0].refuse = true;
    await party.playTrack(track(2));
    expect(party.state.get().unplayable.has(2)).toBe(true);
  });

  it.each([
    ['refused by the element', 'refuse'],
    ['reported broken', 'error'],
    ['over already', 'ended'],
  ] as const)(
    'a list read slower than the wait, arriving after the track was %s, leaves the list stopped',
    async (_, how) => {
      let answer: (ids: number[]) => void = () => undefined;
      const { party, els, platform } = setup(
        { list_asset_ids: () => new Promise((r) => (answer = r)) },
        'crossfade',
      );
      els[0].refuse = how === 'refuse';
      const started = party.startListPlayback(track(1));
      await new Promise((r) => setTimeout(r, LIST_WAIT_MS + 20));
      if (how === 'error') {
        els[0].error = { code: 4 };
        els[0].dispatchEvent(new Event('error'));
      } else if (how === 'ended') {
        els[0].ended = true;
        els[0].dispatchEvent(new Event('ended'));
      }
      answer([1, 2, 3]);
      await started;
      await settle();
      expect(party.state.get()).toMatchObject({ currentId: 1, listActive: false, playing: false });
      // Nothing was preloaded for a list that does not go on, but the track keys still find the next.
      expect(platform.calls.filter((c) => c.cmd === 'asset_data')).toHaveLength(0);
      els[0].refuse = false;
      await party.nextTrack(1);
      expect(party.state.get()).toMatchObject({ currentId: 2, listActive: true, listIndex: 1 });
    },
  );

  it('loads the next track and reads the grid positions once the started one plays, and a new start leaves the spare to that preload', async () => {
    const { party, els, frames, platform } = setup({}, 'crossfade');
    const [a, b] = els;
    const reads = () => platform.calls.filter((c) => c.cmd === 'list_asset_ids').map((c) => c.args);
    let playing: () => void = () => undefined;
    a.play = () => {
      a.paused = false;
      return new Promise<void>((r) => (playing = r));
    };
    const started = party.startListPlayback(track(1));
    await settle();
    expect(party.state.get()).toMatchObject({ listActive: true, listIndex: 0, currentId: 1 });
    expect(b.src).toBe('');
    expect(reads()).toEqual([expect.objectContaining({ mediaTypes: ['audio'] })]);
    playing();
    await started;
    await settle();
    expect(b.src).toBe('asset:///musik/lied-2.mp3');
    expect(reads()).toHaveLength(2);
    expect(reads()[1]).not.toMatchObject({ mediaTypes: ['audio'] });
    // Mid-fade a start silences the fading element at once but keeps its source for the next preload.
    a.play = FakeAudio.prototype.play;
    a.at(197, 200);
    await settle();
    frames.run(500);
    expect([a.paused, b.paused]).toEqual([false, false]);
    const again = party.startListPlayback(track(2));
    expect(a.paused).toBe(true);
    expect(a.src).toBe('asset:///musik/lied-1.mp3');
    await again;
    await settle();
    expect(party.current()).toBe(b as never);
    expect(a.src).toBe('asset:///musik/lied-3.mp3');
    expect(b.paused).toBe(false);
  });

  it('cross-fades at equal power into the next track and hands the element over', async () => {
    const { party, els, frames } = setup({}, 'crossfade');
    await party.startListPlayback(track(1));
    await settle();
    const [a, b] = els;
    a.at(197, 200);
    await settle();
    expect(party.current()).toBe(b as never);
    expect(b.paused).toBe(false);
    frames.run(1500);
    const ea = party.gain.envelopeOf(a as never);
    const eb = party.gain.envelopeOf(b as never);
    expect(ea ** 2 + eb ** 2).toBeCloseTo(1, 1);
    expect(ea).toBeGreaterThan(0.3);
    frames.run(1600);
    expect(a.src).toBe('');
    expect(party.gain.envelopeOf(b as never)).toBe(1);
    expect(party.state.get()).toMatchObject({ currentId: 2, listIndex: 1 });
  });

  it('an element that fed the audio graph takes no second source: a new one takes its place', async () => {
    const { party, els, frames, outOfGraph } = setup({ cached_loudness_gain: () => -6 }, 'crossfade');
    await party.startListPlayback(track(1));
    await settle();
    const [a, b] = els;
    a.at(197, 200);
    await settle();
    frames.run(3100);
    await settle();
    // The faded-out element left the graph and was emptied; the next track went to its successor.
    expect(outOfGraph).toEqual([a]);
    expect(a).toMatchObject({ src: '', paused: true });
    expect(els).toHaveLength(3);
    expect(party.elements).toEqual([els[2], b]);
    expect(els[2].src).toBe('asset:///musik/lied-3.mp3');
    expect(party.current()).toBe(b as never);
    // A new start does the same with the element that plays; the preloaded one waits as it is.
    await party.playTrack(track(1));
    expect(outOfGraph).toEqual([a, b]);
    expect(party.current()).toBe(els[3] as never);
    expect(els[3]).toMatchObject({ src: 'asset:///musik/lied-1.mp3', paused: false });
    expect(party.gain.gainOf(els[3] as never)).not.toBeNull();
    expect(els[2]).toMatchObject({ src: 'asset:///musik/lied-3.mp3', paused: true });
  });

  it('fetches the loudness gain and the switch restores full amplitude at once', async () => {
    const { party, els, stored } = setup({ cached_loudness_gain: () => -6 });
    await party.playTrack(track(1));
    await settle();
    expect(party.gain.gainOf(els[0] as never)).toBeCloseTo(0.501, 3);
    party.setLoudness(false);
    expect(party.gain.gainOf(els[0] as never)).toBe(1);
    expect(stored.get('lumora-loudness-playback')).toBe('false');
  });

  it('reads the list again when the grid shows other contents', async () => {
    const grid = { query: '' };
    let answer = [1, 2];
    const { party, said, platform } = setup({ list_asset_ids: () => answer }, 'run', grid);
    await party.startListPlayback(track(2));
    await party.nextTrack(1);
    expect(said).toEqual(['Dies ist der letzte Track der Liste.']);
    grid.query = 'lied';
    answer = [2, 3];
    await party.nextTrack(1);
    expect(party.state.get().currentId).toBe(3);
    expect(platform.calls.filter((c) => c.cmd === 'list_asset_ids').at(-2)?.args).toMatchObject({
      query: 'lied',
      mediaTypes: ['audio'],
    });
  });

  it('fades a dipped track in from silence after its leading silence', async () => {
    const { party, els, frames } = setup(
      { party_silence: () => ({ leading_seconds: 2.5, trailing_seconds: 0 }) },
      'dip',
    );
    await party.startListPlayback(track(1));
    await settle();
    const el = els[0] as never;
    expect(els[0].currentTime).toBe(2.5);
    expect(party.gain.envelopeOf(el)).toBe(0);
    frames.run(1500);
    expect(party.gain.envelopeOf(el)).toBeCloseTo(0.5, 1);
    frames.run(1600);
    expect(party.gain.envelopeOf(el)).toBe(1);
    // Near the end it fades out; switching to cut mode ends the fade at full level.
    els[0].at(197, 200);
    frames.run(300);
    expect(party.gain.envelopeOf(el)).toBeLessThan(1);
    party.setMode('cut');
    expect(party.gain.envelopeOf(el)).toBe(1);
  });

  it('the cut editor plays the held song through the same element, and its end leaves the list alone', async () => {
    const { party, els } = setup({}, 'crossfade');
    await party.startListPlayback(track(1));
    await settle();
    const el = els[0];
    el.at(42, 200);
    expect(party.handToEditor(9)).toBeNull();
    expect(party.trimPlayer(9)).toBeNull();
    expect(party.handToEditor(1)).toEqual({ position: 42, playing: true });
    expect(party.trimPlayer(1)).toBe(el as never);
    party.beginTrim(1);
    expect(el.paused).toBe(false);
    // Near its end the track neither cross-fades nor gives way to the next one.
    el.at(197, 200);
    await settle();
    expect(party.current()).toBe(el as never);
    el.pause();
    party.prepareTrimPlayback();
    void el.play();
    expect(party.gain.envelopeOf(el as never)).toBe(1);
    el.ended = true;
    el.dispatchEvent(new Event('ended'));
    await settle();
    expect(party.state.get()).toMatchObject({ currentId: 1, listIndex: 0, playing: false });
    // After the editor the list goes on as before.
    party.endTrim();
    el.ended = false;
    void el.play();
    el.at(197, 200);
    await settle();
    expect(party.current()).not.toBe(el as never);
  });

  it('a start from the grid sends the list read first and sets up the source only once the list is in', async () => {
    const answers: ((ids: number[]) => void)[] = [];
    const { party, platform, els, revealed } = setup({}, 'run');
    party.playFromGrid(track(1), 0);
    await settle();
    const [el] = els;
    expect(el).toMatchObject({ src: 'asset:///musik/lied-1.mp3', paused: false });
    platform.handlers.list_asset_ids = () => new Promise((r) => answers.push(r));
    let told = 0;
    party.state.subscribe(() => told++);
    party.playFromGrid(track(2), 1);
    // Until the answer the old track is only silenced, and nothing is drawn: the views hear nothing
    // and the cursor stays. A second start meanwhile drops the first.
    expect(platform.calls.at(-1)?.cmd).toBe('list_asset_ids');
    expect(el).toMatchObject({ src: 'asset:///musik/lied-1.mp3', paused: true });
    party.playFromGrid(track(3), 2);
    answers[0]([1, 2, 3]);
    await settle();
    expect(party.state.get()).toMatchObject({ currentId: 1, listActive: false });
    expect([told, revealed]).toEqual([0, [1]]);
    answers[1]([1, 2, 3]);
    await settle();
    expect(party.state.get()).toMatchObject({ currentId: 3, listActive: true, listIndex: 2, playing: true });
    expect(told).toBeGreaterThan(0);
    expect(revealed).toEqual([1, 3]);
    expect(el.loaded).toEqual(['asset:///musik/lied-1.mp3', 'asset:///musik/lied-3.mp3']);
  });

  it('a list read slower than the wait lets the track start, and the list joins it when read', async () => {
    let answer: (ids: number[]) => void = () => undefined;
    const { party, els } = setup({ list_asset_ids: () => new Promise((r) => (answer = r)) }, 'run');
    let told = 0;
    party.state.subscribe(() => told++);
    const started = party.startListPlayback(track(2));
    await new Promise((r) => setTimeout(r, LIST_WAIT_MS + 20));
    expect(els[0]).toMatchObject({ src: 'asset:///musik/lied-2.mp3', paused: false });
    expect(party.state.get()).toMatchObject({ currentId: 2, listActive: false });
    // The views are not held back by a list still under way.
    expect(told).toBeGreaterThan(0);
    answer([1, 2, 3]);
    await started;
    expect(party.state.get()).toMatchObject({ currentId: 2, listActive: true, listIndex: 1, playing: true });
    expect(els[0].loaded).toEqual(['asset:///musik/lied-2.mp3']);
  });
});
