// The main window's audio player: two elements that take turns, so the next track can load while one
// plays and both can sound during a cross-fade. Tracks come from the grid's list narrowed to audio;
// a track's record is read only when it comes up. Every awaited step checks its token, so a late answer
// of an older start changes nothing.
import { makeAudioElement } from '../../platform/page';
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import { storageKeys } from '../../platform/storage';
import { errorText } from '../../model/errors';
import { mediaKind } from '../../model/mediaKinds';
import {
  crossfadeEnvelopes,
  endAction,
  FADE_SECONDS,
  leadingStart,
  readLoudnessSwitch,
  readPartyMode,
  type PartyMode,
} from '../../model/party';
import { createAudioGainStage, type AudioGainStage } from './audioGain';
import { createDipFades } from './partyDip';
import { createPartyElements, type ElementHandlers } from './partyElements';
import { browserFrames, createFader, type Frames } from './fader';
import { listQueryKey, type ListQuery } from '../browse/listQuery';
import { createPartyList, type ListRead } from './partyList';
import { createPartyTracks } from './partyTracks';
import { createStore, holdable } from '../store';

export type { Frames } from './fader';

export const unplayableText = 'Diese Audiodatei kann nicht wiedergegeben werden.';

export interface PartyState {
  mode: PartyMode;
  loudness: boolean;
  listMode: boolean;
  currentId: number | null;
  currentAsset: AssetRecord | null;
  playing: boolean;
  time: { currentTime: number; duration: number };
  unplayable: ReadonlySet<number>;
  loading: boolean;
  listActive: boolean;
  listIndex: number;
}

export interface PartyDeps {
  api: BackendApi;
  assetUrl: (path: string) => string;
  showStatus: (text: string, kind?: 'error') => void;
  // The grid's list as it is now.
  gridQuery: () => ListQuery | null;
  // Focus the asset in the grid at its position; select it alone and scroll to it when asked.
  reveal: (assetId: number, position: number | null, how: { select: boolean; scroll: boolean }) => void;
  bumpRevision: () => void;
  // The state message to the full-screen window.
  sendToFull: (payload: { currentTime: number; duration: number; playing: boolean }) => void;
  storage: { read: (key: string) => string | null; write: (key: string, value: string) => void };
  makeElement?: () => HTMLAudioElement;
  gain?: AudioGainStage;
  frames?: Frames;
}

const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

// How long a started track waits for its play list before it starts without it.
export const LIST_WAIT_MS = 100;

export function createPartyPlayback(d: PartyDeps) {
  const { api, showStatus } = d;
  const gain = d.gain ?? createAudioGainStage();
  const fader = createFader(d.frames ?? browserFrames, FADE_SECONDS);
  const stopFade = fader.stop;
  const runFade = fader.run;
  const tracks = createPartyTracks(api, d.assetUrl);
  const { record, sourceUrl, silenceOf } = tracks;
  const make = d.makeElement ?? (() => makeAudioElement('grid-audio-player'));
  // An element that leaves the player is no longer waited on for a seek.
  const pool = createPartyElements(make, gain, (el) => seeking.delete(el));
  const { elements, empty, load } = pool;

  const held = holdable(
    createStore<PartyState>({
      mode: readPartyMode(d.storage.read(storageKeys.partyMode)),
      loudness: readLoudnessSwitch(d.storage.read(storageKeys.loudnessPlayback)),
      listMode: true,
      currentId: null,
      currentAsset: null,
      playing: false,
      time: { currentTime: 0, duration: 0 },
      unplayable: new Set(),
      loading: false,
      listActive: false,
      listIndex: -1,
    }),
  );
  const state = held.store;
  const now = () => state.get();
  const set = (patch: Partial<PartyState>) => state.update((s) => ({ ...s, ...patch }));

  let currentIndex = 0;
  const cur = () => elements[currentIndex];
  const spare = () => elements[1 - currentIndex];
  let playToken = 0;
  let listToken = 0;
  let wantPlay = false;
  const playList = createPartyList(api, d.gridQuery);
  // Grows whenever the list stops on its own (a refused or broken track, the end of the last one), so
  // a list read still under way does not set it going again.
  let listStops = 0;
  let endHandledFor: number | null = null;
  // The track open in the cut editor: it plays through the current element under the editor's
  // control, so no end of it starts a fade or the next track.
  let trimId: number | null = null;
  let crossfadeTarget: number | null = null;
  let preloadingId: number | null = null;
  let preloadedId: number | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  const reported = new Set<number>();

  const applyGain = (el: HTMLAudioElement, id: number | null, envelope?: number) =>
    gain.apply(el, now().loudness && id !== null ? tracks.gainOf(id) : 0, envelope);

  const markUnplayable = (id: number, on: boolean) =>
    state.update((s) => {
      if (s.unplayable.has(id) === on) return s;
      const next = new Set(s.unplayable);
      if (on) next.add(id);
      else next.delete(id);
      return { ...s, unplayable: next };
    });

  // An element playing into the audio graph stalls, or takes the page's media process down, when it
  // is moved while it plays; paused, it moves cleanly and then plays on.
  const seeking = new Set<HTMLAudioElement>();
  const seekElement = (el: HTMLAudioElement, t: number) => {
    if (el.paused || gain.gainOf(el) === null) {
      el.currentTime = t;
      return;
    }
    const token = playToken;
    seeking.add(el);
    el.pause();
    el.addEventListener(
      'seeked',
      () => {
        seeking.delete(el);
        if (token === playToken && cur() === el && wantPlay) el.play().catch(() => undefined);
      },
      { once: true },
    );
    el.currentTime = t;
  };

  const fetchGain = (id: number) =>
    tracks.fetchGain(id, () => {
      if (now().currentId === id) applyGain(cur(), id);
    });

  const sendState = () => {
    const { time, playing } = now();
    d.sendToFull({ ...time, playing });
  };

  const dip = createDipFades({
    fader,
    mode: () => now().mode,
    currentId: () => now().currentId,
    current: () => cur(),
    applyGain,
  });

  // Past the track's leading silence, in every mode but run; in dip mode fading in from silence.
  const skipLeadingSilence = async (id: number) => {
    if (now().mode === 'run') return;
    const silence = await silenceOf(id);
    if (!silence || now().currentId !== id) return;
    const lead = leadingStart(silence.leading_seconds);
    const el = cur();
    const jump = () => {
      if (now().currentId !== id || cur() !== el || lead === 0 || el.currentTime >= lead) return;
      if (now().mode === 'dip') {
        applyGain(el, id, 0);
        dip.waitFor(id);
      }
      const playing = !el.paused;
      seekElement(el, lead);
      if (now().mode === 'dip' && playing) dip.fadeIn();
    };
    // Before its metadata an element cannot seek.
    if (el.readyState >= 1) jump();
    else el.addEventListener('loadedmetadata', jump, { once: true });
  };

  const preload = async (id: number | undefined) => {
    if (id === undefined) return;
    const el = spare();
    el.pause();
    if (pool.heldBy(el) === id) {
      preloadedId = id;
      return;
    }
    if (preloadingId === id) return;
    preloadingId = id;
    const token = playToken;
    try {
      const asset = await record(id);
      if (!asset) return;
      const url = await sourceUrl(asset);
      if (token !== playToken || el !== spare()) return;
      load(el, url, id);
      preloadedId = id;
    } catch {
      // Without preloading the next track simply loads when it comes up.
    } finally {
      if (preloadingId === id) preloadingId = null;
    }
  };

  const startPoll = () => {
    if (poll !== null) return;
    poll = setInterval(() => {
      if (now().currentId === null) return;
      const el = cur();
      onTime(el);
      onDuration(el);
      // A failed source leaves the element unpaused: it is not playing all the same.
      const playing = !el.paused && !el.ended && !el.error;
      if (!now().loading && !seeking.has(el) && playing !== now().playing) set({ playing });
    }, 200);
  };

  // `preloadNext` off leaves the next track of an active list to the caller.
  async function playTrack(asset: AssetRecord, preloadNext = true) {
    const token = ++playToken;
    tracks.remember(asset);
    crossfadeTarget = null;
    preloadingId = null;
    preloadedId = null;
    endHandledFor = null;
    stopFade();
    // The spare is only paused: releasing its source holds the page up (a file that failed to load for
    // hundreds of milliseconds), and the preload of the next track replaces it or takes it as it is.
    spare().pause();
    const el = empty(cur());
    // A file the engine plays as it is starts in this very call: the state changes once, and the
    // element starts loading before anything is drawn.
    const direct = tracks.directUrl(asset);
    if (direct !== null) load(el, direct, asset.id);
    wantPlay = true;
    const dipping = now().mode === 'dip';
    dip.waitFor(dipping ? asset.id : null);
    applyGain(el, asset.id, dipping ? 0 : 1);
    fetchGain(asset.id);
    startPoll();
    if (direct !== null) {
      set({
        currentId: asset.id,
        currentAsset: asset,
        loading: false,
        playing: false,
        time: { currentTime: 0, duration: 0 },
      });
    } else {
      set({ currentId: asset.id, currentAsset: asset, loading: true, playing: false });
      let url: string;
      try {
        url = await sourceUrl(asset);
      } catch (error) {
        if (token !== playToken) return;
        wantPlay = false;
        set({ loading: false, playing: false });
        showStatus(errorText(error), 'error');
        return;
      }
      if (token !== playToken) return;
      load(el, url, asset.id);
      set({ loading: false, time: { currentTime: 0, duration: 0 } });
    }
    void skipLeadingSilence(asset.id);
    const { mode, listActive, listIndex } = now();
    const next = playList.ids[listIndex + 1];
    if (preloadNext && mode === 'crossfade' && listActive && next !== undefined)
      void silenceOf(next).then(() => (token === playToken ? preload(next) : undefined));
    if (!wantPlay) return;
    try {
      await el.play();
      if (token === playToken) markUnplayable(asset.id, false);
    } catch (error) {
      if (token !== playToken || isAbort(error)) return;
      // Refused as the error event would report it: the list cannot go on from here either.
      markUnplayable(asset.id, true);
      wantPlay = false;
      el.pause();
      listStops++;
      set({ listActive: false, playing: false });
      showStatus(unplayableText, 'error');
    }
  }

  async function crossfadeTo(id: number, i: number) {
    const from = cur();
    let to = spare();
    if (crossfadeTarget === id) return;
    const back = { index: currentIndex, ...now() };
    const token = ++playToken;
    crossfadeTarget = id;
    to.pause();
    let asset: AssetRecord | null;
    try {
      asset = await record(id);
      if (!asset) throw new Error('Das Medium ist nicht mehr im Katalog.');
      if (!(preloadedId === id && pool.heldBy(to) === id)) {
        const url = await sourceUrl(asset);
        if (token !== playToken) return;
        to = load(to, url, id);
      }
    } catch (error) {
      if (token === playToken) {
        crossfadeTarget = null;
        showStatus(errorText(error), 'error');
      }
      return;
    }
    if (token !== playToken) return;
    currentIndex = 1 - currentIndex;
    wantPlay = true;
    endHandledFor = null;
    set({ currentId: id, currentAsset: asset, listIndex: i, loading: false });
    d.reveal(id, playList.positionOf(id), { select: true, scroll: now().listMode });
    fetchGain(id);
    applyGain(to, id, 0);
    const fromId = back.currentId;
    const revert = () => {
      if (token !== playToken || cur() !== to) return;
      stopFade();
      currentIndex = back.index;
      crossfadeTarget = null;
      set({
        currentId: back.currentId,
        currentAsset: back.currentAsset,
        listIndex: back.listIndex,
        playing: !from.paused,
      });
      applyGain(from, fromId, 1);
      applyGain(to, id, 1);
      empty(to);
    };
    let started = false;
    const start = () => {
      if (token !== playToken || started) return;
      started = true;
      to.currentTime = leadingStart(tracks.knownSilence(id)?.leading_seconds);
      to.play().catch((error: unknown) => !isAbort(error) && revert());
      runFade(
        (p) => {
          if (token !== playToken) return false;
          const e = crossfadeEnvelopes(p);
          applyGain(from, fromId, e.from);
          applyGain(to, id, e.to);
          return true;
        },
        () => {
          gain.apply(empty(from), 0, 1);
          crossfadeTarget = null;
          void preload(playList.ids[i + 1]);
        },
      );
    };
    if (to.readyState >= 3) start();
    else {
      to.addEventListener('canplay', start, { once: true });
      // A preloaded element may have told its canplay already; asking it to play loads the rest.
      setTimeout(start, 500);
    }
  }

  // The list item at i becomes the current track.
  async function advance(i: number) {
    const id = playList.ids[i];
    const token = ++playToken;
    set({ listIndex: i, listActive: true });
    let asset: AssetRecord | null;
    try {
      asset = await record(id);
    } catch (error) {
      if (token === playToken) showStatus(errorText(error), 'error');
      return;
    }
    if (token !== playToken) return;
    if (!asset) {
      set({ listActive: false });
      showStatus('Das aktuelle Medium ist nicht mehr im Katalog.');
      return;
    }
    const playing = playTrack(asset);
    d.reveal(id, playList.positionOf(id), { select: true, scroll: now().listMode });
    await playing;
  }

  const onTime = (el: HTMLAudioElement) => {
    if (el !== cur() || now().loading) return;
    const duration = Number.isFinite(el.duration) ? el.duration : 0;
    const { time } = now();
    if (time.currentTime !== el.currentTime || time.duration !== duration) {
      set({ time: { currentTime: el.currentTime, duration } });
      sendState();
    }
    const s = now();
    const id = s.currentId;
    if (id === null || id === trimId || el.paused || el.ended || s.mode === 'run') return;
    if (
      !s.listActive ||
      playList.ids[s.listIndex] !== id ||
      !Number.isFinite(el.duration) ||
      endHandledFor === id
    )
      return;
    const hasNext = s.listIndex + 1 < playList.ids.length;
    const action = endAction(
      s.mode,
      el.currentTime,
      el.duration,
      tracks.knownSilence(id)?.trailing_seconds,
      hasNext,
    );
    if (action === 'crossfade') {
      endHandledFor = id;
      void crossfadeTo(playList.ids[s.listIndex + 1], s.listIndex + 1);
    } else if (action === 'dip') {
      endHandledFor = id;
      dip.fadeOut();
    } else if (action === 'cut') {
      endHandledFor = id;
      el.currentTime = el.duration;
    }
  };

  const onDuration = (el: HTMLAudioElement) => {
    const id = now().currentId;
    if (el !== cur() || now().loading || id === null || !Number.isFinite(el.duration)) return;
    const duration = el.duration;
    if (now().time.duration !== duration) {
      set({ time: { currentTime: el.currentTime, duration } });
      sendState();
    }
    const seconds = Math.round(duration);
    if (seconds <= 0 || reported.has(id)) return;
    reported.add(id);
    api.updateAudioDuration(id, seconds).then(d.bumpRevision, () => undefined);
  };

  const handlers: ElementHandlers = {
    play(el) {
      if (el !== cur() || now().loading || now().currentId === null || seeking.has(el)) return;
      wantPlay = true;
      gain.resume();
      dip.riseIfWaiting();
      set({ playing: true });
      sendState();
    },
    pause(el) {
      if (el !== cur() || now().loading || seeking.has(el)) return;
      wantPlay = false;
      set({ playing: false });
      sendState();
    },
    loadedmetadata: onDuration,
    durationchange: onDuration,
    timeupdate: onTime,
    canplay(el) {
      const id = pool.heldBy(el);
      if (el === cur() && id !== undefined) markUnplayable(id, false);
    },
    ended(el) {
      if (el !== cur()) return;
      const s = now();
      if (s.currentId !== null && s.currentId === trimId) {
        wantPlay = false;
        set({ playing: false });
        return;
      }
      if (
        s.listActive &&
        playList.ids[s.listIndex] === s.currentId &&
        s.listIndex + 1 < playList.ids.length
      ) {
        void advance(s.listIndex + 1);
        return;
      }
      wantPlay = false;
      listStops++;
      set({ listActive: false, playing: false });
    },
    error(el) {
      const id = now().currentId;
      if (el !== cur() || !el.getAttribute('src') || now().loading || id === null) return;
      markUnplayable(id, true);
      wantPlay = false;
      el.pause();
      listStops++;
      set({ listActive: false, playing: false, time: { currentTime: 0, duration: 0 } });
      showStatus(unplayableText, 'error');
    },
  };
  pool.handle(handlers);

  // The play list is read first and the track starts once it is in: setting up a source holds the
  // page for tens of milliseconds, and the list's answer would wait behind it. So would a redraw:
  // until the track is set up the views hear nothing of the start, and the grid's cursor moves to
  // `position` (when given) with the track. A read slower than LIST_WAIT_MS no longer holds the
  // track back; the list then joins it when read. Another start meanwhile drops this one.
  async function startListPlayback(
    asset: AssetRecord,
    how: 'play' | 'keep' = 'play',
    position: number | null = null,
  ) {
    const token = ++listToken;
    const keep = how !== 'play' && now().currentId === asset.id;
    const reading = playList.read();
    reading.catch(() => undefined);
    const release = keep ? () => undefined : held.hold();
    playList.clear();
    set({ listActive: false, listIndex: -1 });
    // What plays falls silent at once; only pausing is cheap enough to do before the read is in.
    if (!keep) {
      stopFade();
      for (const el of elements) el.pause();
    }
    // The start this list belongs to, and the list's stops counted from there.
    let started = playToken;
    let stops = listStops;
    let playing: Promise<void> | null = null;
    // Runs once the list is in, or when the wait is over (it always ends the hold).
    const begin = () => {
      if (!keep && !playing && token === listToken && started === playToken) {
        playing = playTrack(asset, false);
        started = playToken;
        stops = listStops;
        if (position !== null) d.reveal(asset.id, position, { select: false, scroll: false });
      }
      release();
    };
    const waiting = keep ? null : setTimeout(begin, LIST_WAIT_MS);
    let read: ListRead;
    try {
      read = await reading;
    } catch (error) {
      if (waiting !== null) clearTimeout(waiting);
      if (token === listToken) showStatus(errorText(error), 'error');
      begin();
      await playing;
      return;
    }
    if (waiting !== null) clearTimeout(waiting);
    if (token !== listToken || started !== playToken) return release();
    playList.take(read);
    const i = playList.ids.indexOf(asset.id);
    // A track that failed or ended meanwhile has stopped the list: it stays known for the track keys
    // but does not play on by itself.
    const stopped = (keep || playing !== null) && listStops !== stops;
    if (i >= 0) set({ listIndex: i, listActive: !stopped });
    if (!keep && !playing) {
      // The list is in place before the source is set up, in a task of its own.
      await new Promise((resolve) => setTimeout(resolve, 0));
      begin();
      if (!playing) return;
    }
    const next = playList.ids[i + 1];
    // The next track loads once this one plays, so loading it never holds up the start.
    if (i >= 0 && now().listActive && now().mode === 'crossfade' && next !== undefined)
      void Promise.all([silenceOf(next), playing]).then(() =>
        started === playToken && now().listActive ? preload(next) : undefined,
      );
    await playing;
    // The grid positions (a second read as long as the list) come after the start, out of its way.
    if (read.query) playList.readPositions(read.query, read.ids, () => token === listToken);
  }

  function togglePlayback() {
    const el = cur();
    const asset = now().currentAsset;
    if (!asset) return;
    if (now().loading) {
      wantPlay = !wantPlay;
      set({ playing: wantPlay });
      return;
    }
    if (!el.getAttribute('src') || el.error || el.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) {
      void playTrack(asset);
      return;
    }
    wantPlay = el.paused;
    if (!el.paused) {
      el.pause();
      return;
    }
    gain.resume();
    el.play().catch((error: unknown) => {
      if (isAbort(error)) return;
      set({ playing: false });
      showStatus(`${unplayableText} Erneut starten, um sie neu zu laden.`, 'error');
    });
  }

  function seekAudioBy(delta: number) {
    const el = cur();
    if (!now().playing || el.paused) return;
    seekElement(el, Math.max(0, el.currentTime + delta));
  }

  function seekAudioTo(t: number) {
    if (now().currentId === null) return;
    seekElement(cur(), Math.max(0, Number.isFinite(t) ? t : 0));
  }

  function stopAll() {
    playToken++;
    dip.waitFor(null);
    wantPlay = false;
    stopFade();
    preloadedId = null;
    crossfadeTarget = null;
    endHandledFor = null;
    for (const el of [...elements]) gain.reset(empty(el));
    playList.clear();
    if (poll !== null) clearInterval(poll);
    poll = null;
    set({
      currentId: null,
      currentAsset: null,
      loading: false,
      listActive: false,
      listIndex: -1,
      playing: false,
      time: { currentTime: 0, duration: 0 },
    });
  }

  return {
    state,
    gain,
    elements,
    current: cur,
    playTrack,
    startListPlayback,
    togglePlayback,

    // The grid's cursor follows the start: with a new list it moves with the track, once the list
    // is in; otherwise after the element was told to play.
    playFromGrid(asset: AssetRecord, position: number) {
      if (mediaKind(asset.extension) !== 'audio') return;
      if (now().currentId !== asset.id && now().listMode) {
        void startListPlayback(asset, 'play', position);
        return;
      }
      if (now().currentId === asset.id) {
        togglePlayback();
        if (now().listMode) void startListPlayback(asset, 'keep');
      } else {
        playList.clear();
        set({ listActive: false, listIndex: -1 });
        void playTrack(asset);
      }
      d.reveal(asset.id, position, { select: false, scroll: false });
    },

    // What the viewer does with an audio file it opens.
    viewerOpened(asset: AssetRecord) {
      if (now().listMode) void startListPlayback(asset, 'keep');
      else if (now().currentId !== asset.id) void playTrack(asset);
    },

    seekAudioBy,
    seekAudioTo,

    async nextTrack(step: 1 | -1) {
      const s = now();
      if (!s.currentAsset) return;
      const q = d.gridQuery();
      const stale = q !== null && listQueryKey(q) !== playList.key;
      if (playList.ids.length === 0 || playList.ids[s.listIndex] !== s.currentId || stale) {
        await startListPlayback(s.currentAsset, 'keep');
        if (now().currentId !== s.currentId) return;
      }
      const i = now().listIndex + step;
      if (now().listIndex < 0 || i < 0 || i >= playList.ids.length) {
        showStatus(step < 0 ? 'Dies ist der erste Track der Liste.' : 'Dies ist der letzte Track der Liste.');
        return;
      }
      await advance(i);
    },

    stopAll,

    setMode(mode: PartyMode) {
      d.storage.write(storageKeys.partyMode, mode);
      set({ mode });
      const id = now().currentId;
      if (mode === 'run' || mode === 'cut') {
        stopFade();
        applyGain(cur(), id, 1);
      }
      if (id !== null) void skipLeadingSilence(id);
    },
    setLoudness(on: boolean) {
      d.storage.write(storageKeys.loudnessPlayback, on ? 'true' : 'false');
      set({ loudness: on });
      const id = now().currentId;
      if (id !== null) applyGain(cur(), id);
    },
    setListMode(on: boolean) {
      if (!on) {
        playList.clear();
        set({ listActive: false, listIndex: -1 });
      }
      set({ listMode: on });
    },

    // Where the held track stands when the cut editor takes it over; null when the player does not
    // hold the asset. The track plays on: the editor drives the same element.
    handToEditor(assetId: number): { position: number; playing: boolean } | null {
      const s = now();
      if (s.currentId !== assetId) return null;
      return { position: cur().currentTime, playing: s.playing };
    },
    // The element the cut editor drives while the player holds its asset.
    trimPlayer(assetId: number): HTMLAudioElement | null {
      return now().currentId === assetId && !now().loading ? cur() : null;
    },
    beginTrim(assetId: number) {
      trimId = assetId;
      stopFade();
      crossfadeTarget = null;
      endHandledFor = null;
      if (now().currentId !== assetId) return;
      for (const el of elements) if (el !== cur()) el.pause();
      applyGain(cur(), assetId, 1);
    },
    // Before the editor starts the held track: the output runs and the track is at full level.
    prepareTrimPlayback() {
      const id = now().currentId;
      if (id === null || id !== trimId) return;
      gain.resume();
      applyGain(cur(), id, 1);
      wantPlay = true;
    },
    endTrim() {
      trimId = null;
    },

    // What the full-screen window's transport asks for.
    fullWindowAction(message: { action?: string; value?: number } | null) {
      const value = typeof message?.value === 'number' ? message.value : 0;
      if (message?.action === 'toggle') togglePlayback();
      else if (message?.action === 'seek') seekAudioBy(value);
      else seekAudioTo(value);
    },

    // Read by the scenarios: what each element does and the gain it is played at.
    diagnostics() {
      const { currentId, listActive, listIndex, mode, playing } = now();
      return {
        currentId,
        listActive,
        listIndex,
        listLength: playList.ids.length,
        positions: playList.positionCount(),
        mode,
        playing,
        listQuery: d.gridQuery(),
        elements: pool.diagnostics(cur()),
      };
    },
  };
}

export type PartyPlayback = ReturnType<typeof createPartyPlayback>;
