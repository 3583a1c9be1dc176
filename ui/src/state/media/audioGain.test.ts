import { describe, expect, it } from 'vitest';
import { createAudioGainStage, type AudioContextLike, type GainNodeLike } from './audioGain';

function fakeContext(opts: { failSource?: boolean } = {}) {
  const nodes: GainNodeLike[] = [];
  // What was taken out of the graph, in order: 'source' or 'gain'.
  const disconnected: string[] = [];
  const ctx: AudioContextLike & { resumed: number; nodes: GainNodeLike[]; disconnected: string[] } = {
    state: 'suspended',
    destination: {},
    resumed: 0,
    nodes,
    disconnected,
    createMediaElementSource() {
      if (opts.failSource) throw new Error('no graph');
      return { connect: () => undefined, disconnect: () => disconnected.push('source') };
    },
    createGain() {
      const node = {
        gain: { value: 1 },
        connect: () => undefined,
        disconnect: () => disconnected.push('gain'),
      };
      nodes.push(node);
      return node;
    },
    resume() {
      ctx.resumed++;
      return Promise.resolve();
    },
  };
  return ctx;
}

const element = () => ({ volume: 1, crossOrigin: null as string | null }) as unknown as HTMLMediaElement;

describe('AudioGainStage', () => {
  it('carries the loudness gain on a node made on first need', () => {
    const ctx = fakeContext();
    let made = 0;
    const stage = createAudioGainStage(() => (made++, ctx));
    const el = element();
    stage.apply(el, 0, 0.4);
    expect(made).toBe(0);
    expect(el.volume).toBe(0.4);
    stage.apply(el, -6);
    expect(made).toBe(1);
    expect(el.crossOrigin).toBe('anonymous');
    expect(el.volume).toBe(1);
    // The envelope of the last call stays.
    expect(stage.gainOf(el)).toBeCloseTo(0.4 * 0.501, 3);
    stage.apply(el, -6, 1);
    expect(stage.gainOf(el)).toBeCloseTo(0.501, 3);
    expect(ctx.resumed).toBeGreaterThan(0);
    // Once there is a node, 0 dB goes through it too.
    stage.apply(el, 0, 1);
    expect(stage.gainOf(el)).toBe(1);
    expect(ctx.nodes).toHaveLength(1);
  });

  it.each([
    [40, 1, 10 ** (12 / 20)],
    [-60, 1, 10 ** (-30 / 20)],
    [6, 1.7, 10 ** (6 / 20)],
    [6, -1, 0],
    [6, Number.NaN, 10 ** (6 / 20)],
    [Number.NaN, 0.5, 0.5],
  ])('%s dB at envelope %s gives gain %s', (db, envelope, want) => {
    const stage = createAudioGainStage(() => fakeContext());
    const el = element();
    stage.apply(el, 3); // builds the node
    stage.apply(el, db, envelope);
    expect(stage.gainOf(el)).toBeCloseTo(want, 5);
  });

  it('takes an element out of the graph, source first, and only an element that is in it', () => {
    const ctx = fakeContext();
    const stage = createAudioGainStage(() => ctx);
    const inGraph = element();
    const volumeOnly = element();
    stage.apply(inGraph, -6, 0.5);
    stage.apply(volumeOnly, 0, 0.5);
    expect(stage.detach(volumeOnly)).toBe(false);
    expect(ctx.disconnected).toEqual([]);
    expect(stage.detach(inGraph)).toBe(true);
    expect(ctx.disconnected).toEqual(['source', 'gain']);
    expect(stage.gainOf(inGraph)).toBeNull();
    expect(stage.detach(inGraph)).toBe(false);
    expect(ctx.disconnected).toHaveLength(2);
  });

  it('falls back to the volume when the graph cannot be built, and resets', () => {
    const stage = createAudioGainStage(() => fakeContext({ failSource: true }));
    const el = element();
    stage.apply(el, -6, 0.3);
    expect(stage.gainOf(el)).toBeNull();
    expect(el.volume).toBe(0.3);
    const none = createAudioGainStage(() => null);
    none.apply(el, -6, 0.7);
    expect(el.volume).toBe(0.7);
    none.reset(el);
    expect(el.volume).toBe(1);
    expect(none.envelopeOf(el)).toBe(1);
  });
});
