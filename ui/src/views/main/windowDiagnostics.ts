// What the main window holds without showing it yet, read by the end-to-end scenarios through the
// page: the focused asset, the presentation revision and the saved places.
export interface WindowDiagnostics {
  focusedAssetId: number | null;
  presentationRevision: number;
  savedPlaces: string[];
}

const state: WindowDiagnostics = { focusedAssetId: null, presentationRevision: 0, savedPlaces: [] };

export function recordWindowState(next: WindowDiagnostics): void {
  Object.assign(state, next);
}

export function windowDiagnostics(): WindowDiagnostics {
  return { ...state, savedPlaces: [...state.savedPlaces] };
}

// What the window's audio player plays, while it is mounted.
let party: (() => unknown) | null = null;

export function setPartyDiagnostics(read: (() => unknown) | null): void {
  party = read;
}

export function partyDiagnostics(): unknown {
  return party ? party() : null;
}
