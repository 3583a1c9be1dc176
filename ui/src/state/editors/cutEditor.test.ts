// The cut editor's state on the in-memory back end with a stand-in media element: snapping to cut
// points, re-encoding and its undo, selection playback, marker saves and the history's bound.
import { describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { asset } from '../../test/fixtures';
import { createCutEditing } from './cutEditing';
import type { CutMedia } from './cutEditor';
import { createCutHistory, createMarkerSaver, cutHistoryLimit } from './cutSaves';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function fakeMedia(): CutMedia & { time: number } {
  const m = {
    time: 0,
    get currentTime() {
      return m.time;
    },
    set currentTime(t: number) {
      m.time = t;
    },
    paused: true,
    ended: false,
    seeking: false,
    readyState: 4,
    volume: 1,
    muted: false,
    play: () => {
      m.paused = false;
      return Promise.resolve();
    },
    pause: () => {
      m.paused = true;
    },
    framePosition: () => m.time,
    scrub: (t: number) => (m.time = t),
    seekPending: () => false,
    forgetSeek: () => undefined,
  };
  return m;
}

function cutPlatform(markers: { id: string; time: number }[], handlers: Handlers = {}) {
  return memoryPlatform({
    video_edit_info: () => ({
      duration: 20,
      fps: 25,
      width: 640,
      height: 360,
      has_audio: false,
      timecode: null,
    }),
    audio_waveform: () => ({ duration: 20, peaks: [0.5] }),
    audio_marker_state: () => ({ markers, catalog_path: '/katalog' }),
    save_audio_markers: () => null,
    video_keyframes: () => [0, 2, 4, 6, 8, 10, 20],
    video_cut_plan: ({ regions }) => regions as never,
    video_filmstrip: () => [],
    cancel_media_analysis: () => null,
    ...handlers,
  });
}

const callbacks = (video: boolean, notices: string[] = []) => ({
  asset: asset(3, { extension: video ? 'mp4' : 'mp3' }),
  video,
  initialPosition: 0,
  onNotice: (t: string) => notices.push(t),
  onBeforePlay: () => undefined,
  onExported: () => Promise.resolve(),
  onExportBusyChange: () => undefined,
  loadFrames: () => undefined,
  cancelFrames: () => undefined,
});

async function editorFor(video: boolean, markers: { id: string; time: number }[], handlers: Handlers = {}) {
  const platform = cutPlatform(markers, handlers);
  const notices: string[] = [];
  const editor = createCutEditing(createBackendApi(platform), platform).editor(callbacks(video, notices));
  const media = fakeMedia();
  editor.attach(media, null);
  editor.start();
  await settle();
  return { editor, media, notices, platform };
}

describe('cut points', () => {
  test('markers that would share a cut point turn re-encoding on and keep their stored times', async () => {
    const { editor } = await editorFor(true, [
      { id: 'a', time: 2.9 },
      { id: 'b', time: 2.95 },
    ]);
    const s = editor.state.get();
    expect(s.reencode).toBe(true);
    expect(s.markers.map((m) => m.time)).toEqual([2.9, 2.95]);
    expect(s.snapNote).toMatch(/^Ohne Neucodierung würden mehrere Marker/);
  });

  test('turning re-encoding off merges markers, says how many, and undo brings both back', async () => {
    const { editor, notices } = await editorFor(true, [
      { id: 'a', time: 2.9 },
      { id: 'b', time: 2.95 },
      { id: 'c', time: 7.2 },
    ]);
    editor.toggleReencode();
    const s = editor.state.get();
    expect(s.reencode).toBe(false);
    expect(s.markers).toEqual([
      { id: 'a', time: 2 },
      { id: 'c', time: 8 },
    ]);
    expect(s.snapNote).toMatch(
      /^Marker an mögliche Schnittpunkte angepasst\. 1 Markierung zusammengeführt\. Mit /,
    );
    expect(notices).toEqual(['Video: Marker an Schnittpunkten eingerastet']);
    editor.undo();
    expect(editor.state.get().reencode).toBe(true);
    expect(editor.state.get().markers.map((m) => m.time)).toEqual([2.9, 2.95, 7.2]);
    expect(notices.at(-1)).toBe('Rückgängig: Video: Marker an Schnittpunkten eingerastet');
  });

  test('a video marker is set on the nearest cut point, and a second one there is refused', async () => {
    const { editor, media, notices } = await editorFor(true, []);
    media.time = 4.7;
    editor.setMarker();
    expect(editor.state.get().markers.map((m) => m.time)).toEqual([4]);
    media.time = 4.2;
    editor.setMarker();
    expect(notices.at(-1)).toBe('Dieser Schnittpunkt hat bereits einen Marker.');
  });
});

describe('selection playback', () => {
  test('starts at the selection’s start from behind its end and stops exactly at the end', async () => {
    const { editor, media } = await editorFor(false, [
      { id: 'a', time: 5 },
      { id: 'b', time: 10 },
    ]);
    editor.toggleRegion('file-start');
    editor.toggleRegion('a');
    media.time = 15;
    editor.play(true);
    expect(media.time).toBe(5);
    editor.set({ selectionOnly: true });
    media.time = 10.01;
    editor.limitSelection();
    expect(media.paused).toBe(true);
    expect(media.time).toBe(10);
  });
});

describe('opening from edit mode', () => {
  test('entering asks for the first answers once, and the editor of that asset takes them', async () => {
    const platform = cutPlatform([{ id: 'a', time: 4 }]);
    const editing = createCutEditing(createBackendApi(platform), platform);
    const song = callbacks(false).asset;
    editing.enter(song, 0, false);
    await settle();
    const asked = () => platform.calls.map((c) => c.cmd).filter((c) => c !== 'save_audio_markers');
    expect(asked()).toEqual(['audio_waveform', 'audio_marker_state']);
    const editor = editing.editor(callbacks(false));
    editor.start();
    await settle();
    expect(asked()).toEqual(['audio_waveform', 'audio_marker_state']);
    expect(editor.state.get().wave?.duration).toBe(20);
    expect(editor.state.get().markers).toEqual([{ id: 'a', time: 4 }]);
    // Another editor of the asset (made without entering anew) reads for itself.
    const again = editing.editor(callbacks(false));
    again.start();
    await settle();
    expect(asked()).toHaveLength(4);
  });

  test('entering again reads the markers only once the closed editor’s save is written', async () => {
    let release = () => undefined as void;
    const platform = cutPlatform([], {
      save_audio_markers: () => new Promise<null>((resolve) => (release = () => resolve(null))),
    });
    const editing = createCutEditing(createBackendApi(platform), platform);
    const song = callbacks(false).asset;
    editing.enter(song, 0, false);
    const editor = editing.editor(callbacks(false));
    const media = fakeMedia();
    editor.attach(media, null);
    editor.start();
    await settle();
    media.time = 5;
    editor.setMarker();
    void editor.dispose();
    editing.leave();
    const reads = () => platform.calls.filter((c) => c.cmd === 'audio_marker_state').length;
    editing.enter(song, 0, false);
    await settle();
    expect(platform.calls.filter((c) => c.cmd === 'save_audio_markers')).toHaveLength(1);
    expect(reads()).toBe(1);
    release();
    await settle();
    expect(reads()).toBe(2);
  });
});

describe('marker saves', () => {
  test('one save runs, one waits, and a newer list replaces the waiting one', async () => {
    vi.useFakeTimers();
    const saved: number[] = [];
    const releases: (() => void)[] = [];
    const saver = createMarkerSaver(
      (markers) =>
        new Promise<void>((resolve) => {
          saved.push(markers.length);
          releases.push(resolve);
        }),
      () => undefined,
    );
    const list = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `m${i}`, time: i + 1 }));
    saver.schedule(list(1));
    vi.advanceTimersByTime(250);
    saver.schedule(list(2));
    saver.flush();
    saver.schedule(list(3));
    saver.flush();
    expect(saved).toEqual([1]);
    releases[0]();
    await vi.runAllTimersAsync();
    releases[1]?.();
    await saver.idle();
    expect(saved).toEqual([1, 3]);
    vi.useRealTimers();
  });

  test('the history keeps its newest steps and records nothing for an unchanged snapshot', () => {
    const history = createCutHistory();
    const snap = (position: number) => ({
      markers: [],
      selectedRegionId: 'file-start',
      selectedRegionIds: [],
      selectedMarkerId: null,
      position,
      selectionOnly: false,
      view: { zoom: 1, offset: 0 },
    });
    expect(history.record({ label: 'x', before: snap(1), after: snap(1) })).toBe(false);
    for (let i = 0; i < cutHistoryLimit + 5; i++)
      history.record({ label: `${i}`, before: snap(i), after: snap(i + 1) });
    let count = 0;
    let last = '';
    for (let r = history.undo(); r; r = history.undo()) {
      count++;
      last = r.label;
    }
    expect(count).toBe(cutHistoryLimit);
    expect(last).toBe('5');
  });
});
