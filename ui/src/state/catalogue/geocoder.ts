// Every geocoding request of the page goes through here: the public service is asked at most once per
// 1,100 ms, whichever panel or job asks. A request that is no longer wanted when its turn comes is not
// sent.
import type { BackendApi } from '../../platform/backendApi';
import type { ResolvedLocation } from '../../platform/commands';

export const geocodingSpacingMs = 1100;

export type GeocodeAnswer = { kind: 'done'; results: ResolvedLocation[] } | { kind: 'abandoned' };

export interface Geocoder {
  resolve(
    query: string,
    coordinates: { latitude: number; longitude: number } | null,
    wanted: () => boolean,
  ): Promise<GeocodeAnswer>;
}

export function createGeocoder(api: BackendApi): Geocoder {
  // The time the latest request was (or will be) sent; each new one takes the next free turn.
  let lastTurn = -Infinity;
  return {
    async resolve(query, coordinates, wanted) {
      const now = Date.now();
      const turn = Math.max(now, lastTurn + geocodingSpacingMs);
      lastTurn = turn;
      if (turn > now) await new Promise((resolve) => setTimeout(resolve, turn - now));
      if (!wanted()) return { kind: 'abandoned' };
      const results = await api.resolveLocation(
        query,
        coordinates?.latitude ?? null,
        coordinates?.longitude ?? null,
      );
      return { kind: 'done', results: Array.isArray(results) ? results : [] };
    },
  };
}
