// A short listening sample as the back end sends it: signed 16-bit little-endian PCM, interleaved, as
// Base64. Decoded into one Float32Array per channel with a short fade at both ends, so that samples
// played one after another do not click.

export interface ListenSample {
  channels: number;
  pcm: string;
  sample_rate: number;
}

export const listenSampleRate = 48000;
export const listenSampleMaxFrames = 4800;
const fadeFrames = 144;

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

// The channels of the sample, or null when it holds no frame; throws the window's text on a sample
// that is not what the player can play.
export function decodeListenSample(sample: ListenSample, gain = 1): Float32Array[] | null {
  const channels = Number(sample?.channels);
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(String(sample?.pcm ?? ''));
  } catch {
    throw new Error('Ungültige Mithörprobe');
  }
  if (channels !== 1 && channels !== 2) throw new Error('Ungültige Mithörprobe');
  const frames = Math.floor(bytes.length / (2 * channels));
  if (frames === 0) return null;
  if (sample.sample_rate !== listenSampleRate || frames > listenSampleMaxFrames)
    throw new Error('Ungültige Mithörprobe');
  const g = Math.min(1, Math.max(0, Number.isFinite(gain) ? gain : 1));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let i = 0; i < frames; i++) {
    const fade = Math.min(1, i / fadeFrames, (frames - i - 1) / fadeFrames);
    for (let c = 0; c < channels; c++)
      out[c][i] = (view.getInt16((i * channels + c) * 2, true) / 32768) * g * fade;
  }
  return out;
}
