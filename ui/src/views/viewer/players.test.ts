import { describe, expect, test } from 'vitest';
import { ListenSamplePlayer, SeekTargetSettler, SequentialFrameLoader, readPlayback } from './players';

const tick = () => new Promise((r) => setTimeout(r, 0));

// An audio graph that records what it was asked to play.
function fakeContext() {
  const started: number[][] = [];
  const context = {
    resume: () => Promise.resolve(),
    close: () => Promise.resolve(),
    destination: {},
    createBuffer: (channels: number, frames: number) => {
      const data = Array.from({ length: channels }, () => new Float32Array(frames));
      return { data, copyToChannel: (d: Float32Array, c: number) => data[c].set(d) };
    },
    createBufferSource: () => {
      const node = {
        buffer: null as null | { data: Float32Array[] },
        connect: () => undefined,
        start: () => started.push([node.buffer!.data.length, node.buffer!.data[0].length]),
        stop: () => undefined,
      };
      return node;
    },
  };
  return { context: context as unknown as AudioContext, started };
}
const pcm = (frames: number) => btoa(String.fromCharCode(...new Uint8Array(frames * 2)));

describe('listening samples', () => {
  test('only the newest request plays; a stale one is dropped before it plays and its error ignored', async () => {
    const { context, started } = fakeContext();
    const errors: unknown[] = [];
    const answers: ((v: unknown) => void)[] = [];
    const fail: ((e: unknown) => void)[] = [];
    const player = new ListenSamplePlayer(
      () => new Promise((resolve, reject) => (answers.push(resolve as never), fail.push(reject))),
      (e) => errors.push(e),
      () => context,
    );
    player.request(1);
    player.request(2);
    player.request(-1);
    player.request(NaN);
    await tick();
    fail[0]('weg');
    await tick();
    answers[1]({ channels: 1, pcm: pcm(4800), sample_rate: 48000 });
    await tick();
    expect(errors).toEqual([]);
    expect(started).toEqual([[1, 4800]]);
  });

  test('a sample of the wrong rate is reported as "Ungültige Mithörprobe"', async () => {
    const { context, started } = fakeContext();
    const errors: unknown[] = [];
    const player = new ListenSamplePlayer(
      () => Promise.resolve({ channels: 2, pcm: pcm(200), sample_rate: 44100 }),
      (e) => errors.push(e),
      () => context,
    );
    player.request(0.5);
    await tick();
    await tick();
    expect(String(errors[0])).toContain('Ungültige Mithörprobe');
    expect(started).toEqual([]);
    player.dispose();
    player.request(1);
    await tick();
    expect(errors.length).toBe(1);
  });
});

describe('player helpers', () => {
  test('a new frame run ends the previous one; failed fetches are skipped', async () => {
    const loader = new SequentialFrameLoader<string>();
    const got: string[] = [];
    let release: () => void = () => undefined;
    const first = loader.load(
      [1, 2, 3],
      (t) => (t === 2 ? new Promise((r) => (release = () => r(`a${t}`))) : Promise.resolve(`a${t}`)),
      (i, p) => got.push(`${i}:${p}`),
    );
    await tick();
    const second = loader.load(
      [5, 6],
      (t) => (t === 5 ? Promise.reject('x') : Promise.resolve(`b${t}`)),
      (i, p) => got.push(`${i}:${p}`),
    );
    release();
    await Promise.all([first, second]);
    expect(got).toEqual(['0:a1', '1:b6']);
  });

  test('a seek waits for the one under way and then lands on its target', () => {
    const settler = new SeekTargetSettler();
    const player = { currentTime: 1, seeking: true };
    settler.request(player, 4);
    expect(player.currentTime).toBe(1);
    player.seeking = false;
    settler.settle(player);
    expect(player.currentTime).toBe(4);
    settler.settle(player);
    player.currentTime = 9;
    settler.settle(player);
    expect(player.currentTime).toBe(9);
  });

  test.each([
    [
      { currentTime: 3, paused: false, ended: false },
      { position: 3, playing: true },
    ],
    [
      { currentTime: NaN, paused: true, ended: false },
      { position: 7, playing: false },
    ],
    [
      { currentTime: 5, paused: false, ended: true },
      { position: 5, playing: false },
    ],
    [null, { position: 7, playing: true }],
  ])('playback read from %j', (player, want) => {
    expect(readPlayback(player, { position: 7, playing: true })).toEqual(want);
  });
});
