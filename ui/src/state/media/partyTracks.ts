// What the window's audio player knows of its tracks, read once per track and kept: the record, the
// playable address (AIFF and its kin through their playable copy), the silences at both ends and the
// loudness gain.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord, PartySilence } from '../../platform/commands';
import { mediaUrl } from '../../platform/media';

const aiffFamily = new Set(['aif', 'aiff', 'aifc']);

export function createPartyTracks(api: BackendApi, assetUrl: (path: string) => string) {
  const records = new Map<number, AssetRecord>();
  const silences = new Map<number, PartySilence>();
  const gains = new Map<number, number>();

  return {
    remember(asset: AssetRecord) {
      records.set(asset.id, asset);
    },

    async record(id: number): Promise<AssetRecord | null> {
      const known = records.get(id);
      if (known) return known;
      const found = await api.assetData(id);
      if (found) records.set(id, found);
      return found;
    },

    // The address of a file the engine plays as it is, known without asking the back end; null for
    // the kinds that play through their playable copy.
    directUrl(asset: AssetRecord): string | null {
      return aiffFamily.has(asset.extension.toLowerCase()) ? null : mediaUrl(asset.path, assetUrl);
    },

    async sourceUrl(asset: AssetRecord): Promise<string> {
      if (!aiffFamily.has(asset.extension.toLowerCase())) return mediaUrl(asset.path, assetUrl);
      return mediaUrl((await api.playableAudioPath(asset.id)) ?? asset.path, assetUrl);
    },

    // The analysed silences; none when the track has not been analysed or the read fails.
    async silenceOf(id: number): Promise<PartySilence | null> {
      const known = silences.get(id);
      if (known) return known;
      try {
        const s = await api.partySilence(id);
        if (s) silences.set(id, s);
        return s ?? null;
      } catch {
        return null;
      }
    },
    knownSilence: (id: number): PartySilence | undefined => silences.get(id),

    // The gain in dB once known (0 until then); `known` is told when a first reading arrives.
    gainOf: (id: number): number => gains.get(id) ?? 0,
    fetchGain(id: number, known: () => void) {
      if (gains.has(id)) return;
      api.cachedLoudnessGain(id).then(
        (g) => {
          if (g === null || !Number.isFinite(g)) return;
          gains.set(id, g);
          known();
        },
        () => undefined,
      );
    },
  };
}
