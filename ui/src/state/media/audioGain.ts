// The loudness and fade stage of the window's audio: element source → gain → output on Web Audio,
// built only once a track needs more than its volume. Fades move the element's envelope; the
// loudness gain multiplies it. Without a graph (not built yet or failing) the volume carries the
// envelope alone.
import { clampEnvelope, clampGainDb } from '../../model/party';

// The part of Web Audio the stage uses, so tests can hand in a fake.
export interface GainNodeLike {
  gain: { value: number };
  connect(target: unknown): unknown;
  disconnect(): void;
}
export interface AudioContextLike {
  readonly state: string;
  readonly destination: unknown;
  createMediaElementSource(element: HTMLMediaElement): {
    connect(target: unknown): unknown;
    disconnect(): void;
  };
  createGain(): GainNodeLike;
  resume(): Promise<void>;
}

export interface AudioGainStage {
  apply(element: HTMLMediaElement, gainDb: number, envelope?: number): void;
  reset(element: HTMLMediaElement): void;
  // Takes the element out of the graph for good (it is about to be dropped); true when it was in it.
  detach(element: HTMLMediaElement): boolean;
  resume(): void;
  // The gain the node of the element carries, or null without one (read by the scenarios).
  gainOf(element: HTMLMediaElement): number | null;
  envelopeOf(element: HTMLMediaElement): number;
}

const defaultContext = (): AudioContextLike | null => {
  const Ctor = (window as unknown as { AudioContext?: new () => AudioContextLike }).AudioContext;
  return Ctor ? new Ctor() : null;
};

export function createAudioGainStage(
  makeContext: () => AudioContextLike | null = defaultContext,
): AudioGainStage {
  let context: AudioContextLike | null = null;
  const nodes = new WeakMap<HTMLMediaElement, GainNodeLike>();
  const sources = new WeakMap<HTMLMediaElement, { disconnect(): void }>();
  const envelopes = new WeakMap<HTMLMediaElement, number>();

  const resume = () => {
    if (context && context.state !== 'running' && context.state !== 'closed')
      context.resume().catch(() => undefined);
  };

  const nodeFor = (element: HTMLMediaElement): GainNodeLike => {
    const existing = nodes.get(element);
    if (existing) return existing;
    // Without anonymous cross-origin the element's samples would reach the graph as silence.
    if (element.crossOrigin !== 'anonymous') element.crossOrigin = 'anonymous';
    context ??= makeContext();
    if (!context) throw new Error('Web Audio ist nicht verfügbar');
    const node = context.createGain();
    const source = context.createMediaElementSource(element);
    source.connect(node);
    node.connect(context.destination);
    nodes.set(element, node);
    sources.set(element, source);
    return node;
  };

  return {
    apply(element, gainDb, envelope) {
      const env = envelope === undefined ? (envelopes.get(element) ?? 1) : clampEnvelope(envelope);
      envelopes.set(element, env);
      const db = clampGainDb(gainDb);
      if (!nodes.has(element) && db === 0) {
        element.volume = env;
        return;
      }
      try {
        const node = nodeFor(element);
        element.volume = 1;
        node.gain.value = env * 10 ** (db / 20);
        resume();
      } catch {
        element.volume = env;
      }
    },
    reset(element) {
      envelopes.set(element, 1);
      const node = nodes.get(element);
      if (node) node.gain.value = 1;
      element.volume = 1;
    },
    detach(element) {
      const node = nodes.get(element);
      if (!node) return false;
      sources.get(element)?.disconnect();
      node.disconnect();
      nodes.delete(element);
      sources.delete(element);
      envelopes.delete(element);
      return true;
    },
    resume,
    gainOf: (element) => nodes.get(element)?.gain.value ?? null,
    envelopeOf: (element) => envelopes.get(element) ?? 1,
  };
}
