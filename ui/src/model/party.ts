// How party playback decides: the four ways tracks meet, when a track's end is acted on, where it
// starts after its leading silence, and how the two stored settings read.

export type PartyMode = 'run' | 'cut' | 'dip' | 'crossfade';
export type EndAction = 'crossfade' | 'dip' | 'cut' | null;

export const FADE_SECONDS = 3;
// Silence shorter than this is part of the music, not a gap worth skipping.
export const SILENCE_THRESHOLD = 0.5;

export const partyModes: readonly PartyMode[] = ['run', 'cut', 'dip', 'crossfade'];

export const partyModeTexts: Record<PartyMode, { label: string; title: string }> = {
  run: { label: 'Normal abspielen', title: 'Normal abspielen: Datei unverändert wiedergeben' },
  cut: { label: 'Stille abschneiden', title: 'Stille abschneiden: Anfang und Ende ohne Pause verbinden' },
  dip: {
    label: 'Blende in Stille',
    title: 'Blende in Stille: Titel über jeweils 3 Sekunden ein- und ausblenden',
  },
  crossfade: {
    label: 'Tracks überblenden',
    title: 'Tracks überblenden: 3 Sekunden vor Schlussstille oder Titelende überblenden',
  },
};

export const nextPartyMode = (mode: PartyMode): PartyMode =>
  partyModes[(partyModes.indexOf(mode) + 1) % partyModes.length];

// Older versions stored "fade" for the cross-fade and "true" for the silence cut.
export function readPartyMode(stored: string | null): PartyMode {
  if (stored === 'fade') return 'crossfade';
  if (stored === 'true') return 'cut';
  return partyModes.includes(stored as PartyMode) ? (stored as PartyMode) : 'crossfade';
}

export const readLoudnessSwitch = (stored: string | null): boolean => stored !== 'false';

// What to do at time t of a track: hand over to the next one, fade out, jump past the trailing
// silence, or nothing yet.
export function endAction(
  mode: PartyMode,
  t: number,
  duration: number,
  trailing: number | null | undefined,
  hasNext: boolean,
): EndAction {
  if (!Number.isFinite(duration) || duration <= 0 || !Number.isFinite(t)) return null;
  const tail =
    trailing !== null && trailing !== undefined && Number.isFinite(trailing) && trailing >= SILENCE_THRESHOLD
      ? Math.min(duration, trailing)
      : 0;
  const soundEnd = duration - tail;
  if (t >= Math.max(0, soundEnd - FADE_SECONDS)) {
    if (mode === 'crossfade' && hasNext) return 'crossfade';
    if (mode === 'dip') return 'dip';
  }
  if (mode === 'cut' && tail > 0 && t >= soundEnd) return 'cut';
  return null;
}

// Where a track starts: past its leading silence when that is long enough, else at its start.
export function leadingStart(leading: number | null | undefined): number {
  return leading !== null && leading !== undefined && Number.isFinite(leading) && leading >= SILENCE_THRESHOLD
    ? leading
    : 0;
}

// The loudness gain a track is played with: a near-silent track's stored gain must not turn its noise
// up by tens of decibels, and a wildly negative one must not mute it.
export const MIN_GAIN_DB = -30;
export const MAX_GAIN_DB = 12;
export const clampGainDb = (db: number): number =>
  Number.isFinite(db) ? Math.min(MAX_GAIN_DB, Math.max(MIN_GAIN_DB, db)) : 0;

// An envelope value as the gain stage takes it: within [0, 1], 1 when not a number.
export const clampEnvelope = (v: number): number => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1);

// The equal-power cross-fade at progress p (0…1): the outgoing and the incoming envelope.
export function crossfadeEnvelopes(p: number): { from: number; to: number } {
  const q = Math.min(1, Math.max(0, p));
  return { from: Math.cos((Math.PI / 2) * q), to: Math.sin((Math.PI / 2) * q) };
}

// The "M:SS" or "H:MM:SS" of a record's audio duration, in seconds; 0 when it does not read.
export function durationSeconds(text: string | null | undefined): number {
  if (!text) return 0;
  const parts = text.trim().split(':');
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !/^\d+$/.test(p))) return 0;
  return parts.reduce((sum, p) => sum * 60 + Number(p), 0);
}

// The grid's scope narrowed to audio: a scope that filters to other media types holds none.
export function audioOnly<S extends { mediaTypes: string[] }>(scope: S): S | null {
  if (scope.mediaTypes.length > 0 && !scope.mediaTypes.includes('audio')) return null;
  return { ...scope, mediaTypes: ['audio'] };
}
