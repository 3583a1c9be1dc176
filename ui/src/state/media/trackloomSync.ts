// The music player's sync from the menu "Sync": pairing with a code from the TrackLoom app, pulling
// its playlists into the collections, sending the selected collection as a playlist, and unpairing
// after a question. Every outcome is told in the status line.
import type { BackendApi } from '../../platform/backendApi';
import type { TrackLoomPublishResult, TrackLoomPullResult } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { countWith, formatCount } from '../../model/format';
import type { Dialogs } from '../window/dialogs';

export interface TrackLoomDeps {
  api: BackendApi;
  // The collection selected in the window, or null.
  selectedCollectionId: () => number | null;
  ask: Dialogs['ask'];
  askText: Dialogs['askText'];
  showStatus: (text: string, kind?: 'error') => void;
  reloadCollections: () => Promise<void>;
}

export const pulledStatus = (r: TrackLoomPullResult) =>
  `TrackLoom: ${countWith(r.playlists, 'Playlist', 'Playlists')} geladen, ` +
  `${countWith(r.matched_tracks, 'Titel', 'Titel')} gefunden, ${formatCount(r.missing_tracks)} fehlen`;

export const publishedStatus = (r: TrackLoomPublishResult) =>
  `TrackLoom-Playlist „${r.name}“ gesendet: ${countWith(r.tracks, 'Titel', 'Titel')}`;

async function attempt(d: TrackLoomDeps, work: () => Promise<string>): Promise<void> {
  try {
    d.showStatus(await work());
  } catch (error) {
    d.showStatus(errorText(error), 'error');
  }
}

// Pairing codes are typed by hand: spaces around go, letters count in upper case, and no code is
// longer than 64 characters.
export const maxPairingCodeLength = 64;
export const pairingCode = (typed: string) => typed.trim().toUpperCase().slice(0, maxPairingCodeLength);

// The pairing dialog's "Koppeln": true when the device is paired (the dialog closes), false when it
// stays open with the failure in the status line.
export async function pairWithCode(
  d: Pick<TrackLoomDeps, 'api' | 'showStatus'>,
  typed: string,
): Promise<boolean> {
  const code = pairingCode(typed);
  if (!code) return false;
  try {
    await d.api.trackLoomPair(code);
    d.showStatus('TrackLoom gekoppelt');
    return true;
  } catch (error) {
    d.showStatus(errorText(error), 'error');
    return false;
  }
}

export function pullTrackLoom(d: TrackLoomDeps): Promise<void> {
  return attempt(d, async () => {
    const result = await d.api.trackLoomPullPlaylists();
    await d.reloadCollections();
    return pulledStatus(result);
  });
}

export function publishTrackLoom(d: TrackLoomDeps, nodeId: number): Promise<void> {
  return attempt(d, async () => publishedStatus(await d.api.trackLoomPublishCollection(nodeId)));
}

// The menu's publish: the selected collection, or the request to select one.
export function publishSelectedTrackLoom(d: TrackLoomDeps): Promise<void> {
  const id = d.selectedCollectionId();
  if (id === null) {
    d.showStatus('Zum Senden zuerst eine Sammlung auswählen.');
    return Promise.resolve();
  }
  return publishTrackLoom(d, id);
}

export async function unpairTrackLoom(d: TrackLoomDeps): Promise<void> {
  const answer = await d.ask({
    title: 'TrackLoom trennen',
    message: 'TrackLoom auf diesem Rechner trennen? Die Playlists auf dem Server bleiben erhalten.',
    confirmLabel: 'Trennen',
  });
  if (answer !== 'confirm') return;
  await attempt(d, async () => {
    await d.api.trackLoomUnpair();
    return 'TrackLoom auf diesem Rechner getrennt';
  });
}
