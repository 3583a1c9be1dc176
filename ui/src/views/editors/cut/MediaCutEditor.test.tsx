// The cut editor on the in-memory back end: the video region limit, holding a marker, toggling a
// region, a partly failed export, foreign events, and what closing the editor leaves behind.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../../platform/backendApi';
import type { Handlers } from '../../../platform/memory';
import { memoryPlatform } from '../../../platform/memory';
import { createCutEditing } from '../../../state/editors/cutEditing';
import { asset } from '../../../test/fixtures';
import { MediaCutEditor, type MediaCutEditorProps } from './MediaCutEditor';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const markersAt = (times: number[]) => times.map((time, i) => ({ id: `m${i + 1}`, time }));
const keyframes = Array.from({ length: 31 }, (_, i) => i * 2);

function setup(opts: {
  video: boolean;
  markers?: { id: string; time: number }[];
  handlers?: Handlers;
  extra?: Partial<MediaCutEditorProps>;
}) {
  const platform = memoryPlatform({
    video_edit_info: () => ({
      duration: 60,
      fps: 25,
      width: 640,
      height: 360,
      has_audio: true,
      timecode: null,
    }),
    audio_waveform: () => ({ duration: 60, peaks: Array(600).fill(0.4) }),
    audio_marker_state: () => ({ markers: opts.markers ?? [], catalog_path: '/katalog' }),
    save_audio_markers: () => null,
    video_keyframes: () => keyframes,
    video_cut_plan: ({ regions }) => regions as never,
    video_filmstrip: () => [],
    cancel_media_analysis: () => null,
    ...opts.handlers,
  });
  const notices: string[] = [];
  const onExported = vi.fn(() => Promise.resolve());
  const props: MediaCutEditorProps = {
    editing: createCutEditing(createBackendApi(platform), platform),
    asset: asset(
      7,
      opts.video
        ? { filename: 'clip.mp4', extension: 'mp4', path: '/v/clip.mp4' }
        : { filename: 'song.mp3', extension: 'mp3', path: '/a/song.mp3' },
    ),
    source: null,
    video: opts.video,
    initialPlayback: { position: 0, playing: false },
    seekStep: 15,
    onBeforePlay: () => undefined,
    onCancel: vi.fn(),
    onExit: vi.fn(),
    onExported,
    onExportBusyChange: () => undefined,
    onNotice: (t) => notices.push(t),
    ...opts.extra,
  };
  const view = render(<MediaCutEditor {...props} />);
  return { platform, notices, onExported, view };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const disabled = (el: HTMLElement) => (el as HTMLButtonElement | HTMLInputElement).disabled;
const regionButtons = () => screen.queryAllByRole('button', { name: /^Bereich \d+ ·/ });
// The timeline laid out one pixel per unit of its drawing.
const unitWide = (el: Element) =>
  (el.getBoundingClientRect = () => ({
    left: 0,
    top: 0,
    width: 1600,
    height: 240,
    right: 1600,
    bottom: 240,
    x: 0,
    y: 0,
    toJSON: () => null,
  }));
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(window, { key: k, ...init }));

describe('the video region limit', () => {
  test('with 11 markers no marker can be set, and M says why', async () => {
    const { notices } = setup({ video: true, markers: markersAt([2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22]) });
    await waitFor(() => expect(regionButtons()).toHaveLength(12));
    expect(disabled(button('Marker setzen'))).toBe(true);
    key('m');
    expect(notices).toContain(
      'Maximal 12 Bereiche (11 Marker). Zum Ändern einen vorhandenen Marker verschieben oder entfernen.',
    );
  });

  test('14 stored markers show 12 region buttons, ask for 3 to go, and cannot be exported', async () => {
    setup({ video: true, markers: markersAt(Array.from({ length: 14 }, (_, i) => 2 + 2 * i)) });
    await waitFor(() => expect(regionButtons()).toHaveLength(12));
    expect(screen.getByText(/Diese Datei hat bereits 15 Bereiche\./).textContent).toContain(
      'Zum Export bitte 3 Marker entfernen, sodass höchstens 12 Bereiche bleiben.',
    );
    expect(screen.getByText('14 Marker · 15 Bereiche · 1 ausgewählt')).toBeTruthy();
    expect(disabled(button('Bereiche exportieren'))).toBe(true);
  });
});

describe('audio editing', () => {
  test('a marker held for less than half a second stays put and is only selected', async () => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(1000);
    const { notices } = setup({ video: false, markers: markersAt([30]) });
    await waitFor(() => expect(regionButtons()).toHaveLength(2));
    const svg = screen.getByRole('img', { name: /^Wellenform/ });
    unitWide(svg);
    const grab = svg.querySelector('[data-marker="m1"]')!;
    fireEvent.pointerDown(grab, { button: 0, pointerId: 1, clientX: 800 });
    now.mockReturnValue(1300);
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: 1200 });
    fireEvent.pointerUp(svg, { pointerId: 1, clientX: 1200 });
    expect(notices).toEqual(['Audio: Marker ausgewählt']);
    expect(screen.getByText(/^Marker 1 \(secs\)/).querySelector('input')!.value).toBe('30');
  });

  test('the timeline waits under the loading text, and its cursor and time follow a press', async () => {
    let answer: () => void = () => undefined;
    setup({
      video: false,
      handlers: {
        audio_waveform: () =>
          new Promise((resolve) => (answer = () => resolve({ duration: 60, peaks: Array(600).fill(0.4) }))),
      },
    });
    const svg = screen.getByRole('img', { name: /^Wellenform/ });
    expect(screen.getByRole('status').textContent).toBe('Wellenform wird berechnet …');
    expect(svg.querySelector('.cut-wave')!.getAttribute('d')).toBe('');
    await act(async () => answer());
    await waitFor(() => expect(regionButtons()).toHaveLength(1));
    expect(screen.queryByText('Wellenform wird berechnet …')).toBeNull();
    expect(svg.querySelector('.cut-wave')!.getAttribute('d')).toMatch(/^M0\.0 /);
    unitWide(svg);
    fireEvent.pointerDown(svg, { button: 0, pointerId: 1, clientX: 450 });
    expect(screen.getByText('Cursor 16,875 s')).toBeTruthy();
    expect(svg.querySelector('line[stroke="#ffffff"]')!.getAttribute('x1')).toBe('450');
  });

  test('a region clicked twice leaves nothing selected and nothing to export or play', async () => {
    setup({ video: false, markers: markersAt([20, 40]) });
    await waitFor(() => expect(regionButtons()).toHaveLength(3));
    const second = regionButtons()[1];
    fireEvent.click(second);
    fireEvent.click(regionButtons()[0]);
    expect(screen.getByText('2 Marker · 3 Bereiche · 1 ausgewählt')).toBeTruthy();
    fireEvent.click(regionButtons()[1]);
    expect(screen.getByText('2 Marker · 3 Bereiche · 0 ausgewählt')).toBeTruthy();
    expect(disabled(button('Bereiche exportieren'))).toBe(true);
    expect(disabled(screen.getByRole('checkbox', { name: 'Auswahl hören' }))).toBe(true);
  });

  test('an export that stops after two of three says so and still refreshes the catalogue', async () => {
    let release: () => void = () => undefined;
    const { platform, onExported } = setup({
      video: false,
      markers: markersAt([20, 40]),
      handlers: {
        export_audio_regions: ({ jobId }) =>
          new Promise((resolve) => {
            release = () => {
              platform.fire('audio-region-export-progress', { job_id: 'fremd', completed: 3, total: 3 });
              platform.fire('audio-region-export-progress', { job_id: jobId, completed: 2, total: 3 });
              resolve({
                outputs: [
                  { path: '/a/song.01_B01.mp3', asset_id: 8 },
                  { path: '/a/song.01_B02.mp3', asset_id: 9 },
                ],
                error: 'Datenträger voll.',
              });
            };
          }),
      },
    });
    await waitFor(() => expect(regionButtons()).toHaveLength(3));
    fireEvent.click(regionButtons()[1]);
    fireEvent.click(regionButtons()[2]);
    fireEvent.click(button('Bereiche exportieren'));
    await screen.findByText('Exportiert 0 von 3 Bereichen …');
    await act(async () => release());
    await screen.findByText('Datenträger voll. Bereits exportiert: 2 von 3.');
    expect(onExported).toHaveBeenCalledTimes(1);
    const call = platform.calls.find((c) => c.cmd === 'export_audio_regions')!.args as { regions: unknown };
    expect(call.regions).toEqual([
      { start: 0, end: 20, number: 1 },
      { start: 20, end: 40, number: 2 },
      { start: 40, end: 60, number: 3 },
    ]);
  });

  test.each([
    [
      'answers with its error',
      (reply: (v: unknown) => void) =>
        reply({ outputs: [{ path: '/a/x', asset_id: 8 }], error: 'Medienanalyse abgebrochen' }),
    ],
    ['fails', (_reply: (v: unknown) => void, fail: (e: unknown) => void) => fail('Videoexport abgebrochen')],
  ])('a cancelled export that %s says it was cancelled and how far it got', async (_name, end) => {
    let finish: () => void = () => undefined;
    const { platform } = setup({
      video: false,
      markers: markersAt([20, 40]),
      handlers: {
        export_audio_regions: ({ jobId }) =>
          new Promise((resolve, reject) => {
            platform.fire('audio-region-export-progress', { job_id: jobId, completed: 1, total: 3 });
            finish = () => end(resolve as (v: unknown) => void, reject);
          }),
      },
    });
    await waitFor(() => expect(regionButtons()).toHaveLength(3));
    fireEvent.click(regionButtons()[1]);
    fireEvent.click(regionButtons()[2]);
    fireEvent.click(button('Bereiche exportieren'));
    fireEvent.click(await screen.findByRole('button', { name: 'Export abbrechen' }));
    const cancel = platform.calls.find((c) => c.cmd === 'cancel_media_analysis')?.args;
    const job = platform.calls.find((c) => c.cmd === 'export_audio_regions')?.args as { jobId: string };
    expect(cancel).toEqual({ requestId: job.jobId });
    await act(async () => finish());
    await screen.findByText('Export abgebrochen. Bereits exportiert: 1 von 3.');
    expect(screen.queryByRole('button', { name: 'Export abbrechen' })).toBeNull();
    expect(disabled(button('Bereiche exportieren'))).toBe(false);
  });

  test('closing the editor writes the waiting marker save at once', async () => {
    const { platform, view } = setup({ video: false });
    await waitFor(() => expect(regionButtons()).toHaveLength(1));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Mithören' }));
    vi.useFakeTimers();
    key('ArrowRight');
    fireEvent.click(button('Marker setzen'));
    await act(() => Promise.resolve());
    expect(platform.calls.some((c) => c.cmd === 'save_audio_markers')).toBe(false);
    view.unmount();
    const saves = platform.calls.filter((c) => c.cmd === 'save_audio_markers');
    expect(saves.map((c) => c.args)).toEqual([
      {
        assetId: 7,
        catalogPath: '/katalog',
        sourcePath: '/a/song.mp3',
        markers: [{ id: expect.any(String), time: 0.1 }],
      },
    ]);
  });
});

// The window's player element as far as the editor uses it: it has its data, plays when asked, and
// the test moves its time.
class WindowAudio extends EventTarget {
  currentTime = 0;
  paused = true;
  ended = false;
  seeking = false;
  readyState = 4;
  volume = 1;
  muted = false;
  play() {
    this.paused = false;
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
}

describe("a song the window's player holds", () => {
  test('is played on that player with its transport, and every start keeps to the selection', async () => {
    const el = new WindowAudio();
    el.currentTime = 42;
    const seeks: number[] = [];
    const onBeforePlay = vi.fn();
    setup({
      video: false,
      markers: markersAt([10, 20]),
      extra: {
        sharedPlayer: {
          element: el as unknown as HTMLAudioElement,
          seekTo: (t) => {
            seeks.push(t);
            el.currentTime = t;
          },
        },
        initialPlayback: { position: 42, playing: false },
        onBeforePlay,
      },
    });
    await waitFor(() => expect(regionButtons()).toHaveLength(3));
    expect(document.querySelector('audio')).toBeNull();
    expect(screen.getByRole('slider', { name: 'Wiedergabeposition' })).toBeTruthy();
    key(' ');
    expect(onBeforePlay).toHaveBeenCalledTimes(1);
    expect(el.paused).toBe(false);
    key(' ');
    expect(el.paused).toBe(true);
    // Only the first region [0, 10] is selected: selection playback starts at its start ...
    fireEvent.click(screen.getByLabelText('Auswahl hören'));
    expect(el.paused).toBe(false);
    expect(el.currentTime).toBe(0);
    // ... and so does a start from the window's own transport after the selection's end.
    el.pause();
    el.currentTime = 30;
    void el.play();
    expect(el.currentTime).toBe(0);
    expect(seeks.at(-1)).toBe(0);
  });
});

describe('a video’s waveform', () => {
  test('streams in only for its own request and is cancelled when the editor closes', async () => {
    let ids: string[] = [];
    const { platform, view } = setup({
      video: true,
      handlers: {
        audio_waveform: ({ requestId }) => {
          if (requestId) ids.push(requestId);
          return new Promise(() => undefined);
        },
      },
    });
    await waitFor(() => expect(ids).toHaveLength(1));
    await screen.findByText('Tonwellenform wird geladen …');
    act(() =>
      platform.fire('audio-waveform-progress', {
        request_id: 'fremd',
        asset_id: 7,
        peaks: [1],
        progress: 0.5,
      }),
    );
    act(() =>
      platform.fire('audio-waveform-progress', {
        request_id: ids[0],
        asset_id: 8,
        peaks: [1],
        progress: 0.5,
      }),
    );
    act(() =>
      platform.fire('audio-waveform-progress', {
        request_id: ids[0],
        asset_id: 7,
        peaks: [1],
        progress: 0.42,
      }),
    );
    await screen.findByText('Tonwellenform wird geladen … 42 %');
    view.unmount();
    expect(platform.calls.filter((c) => c.cmd === 'cancel_media_analysis').map((c) => c.args)).toEqual([
      { requestId: ids[0] },
    ]);
    ids = [];
  });
});
