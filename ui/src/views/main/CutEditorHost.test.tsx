// The cut editor in the window: a video's full screen and snapshots go through the viewer's own
// helpers, and leaving the editor ends the full screen it switched on.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { frameNumberAt } from '../../model/crop';
import { asset } from '../../test/fixtures';
import { windowModel } from '../../test/windowModel';
import { CutEditorHost } from './CutEditorHost';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const fps = 29.97;

function setup(video: boolean, handlers: Parameters<typeof windowModel>[0] = {}) {
  const m = windowModel({
    video_edit_info: () => ({ duration: 60, fps, width: 640, height: 360, has_audio: false, timecode: null }),
    audio_waveform: () => ({ duration: 60, peaks: Array(600).fill(0.4) }),
    audio_marker_state: () => ({ markers: [], catalog_path: '/katalog' }),
    save_audio_markers: () => null,
    video_keyframes: () => [0, 2, 4],
    video_cut_plan: ({ regions }) => regions as never,
    video_filmstrip: () => [],
    playable_video_path: () => '/v/clip.mp4',
    save_video_frame: () => ({ path: '/v/clip_frame.jpg', asset_id: 99 }),
    cancel_media_analysis: () => null,
    ...handlers,
  });
  const a = video
    ? asset(7, { filename: 'clip.mp4', extension: 'mp4', path: '/v/clip.mp4' })
    : asset(7, { filename: 'song.mp3', extension: 'mp3', path: '/a/song.mp3' });
  m.w.cutEditing.enter(a, 0, false);
  const edit = m.w.cutEditing.state.get()!;
  const view = render(<CutEditorHost w={m.w} asset={a} edit={edit} />);
  return { ...m, view };
}

const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(window, { key: k, ...init }));

// A video element that has its frame, and a canvas that encodes to a fixed text.
function frameAt(time: number) {
  const v = document.querySelector('video')!;
  Object.defineProperties(v, {
    readyState: { value: 4 },
    videoWidth: { value: 640 },
    videoHeight: { value: 360 },
    currentTime: { value: time, writable: true },
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage: () => undefined,
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/jpeg;base64,QUJD');
}

describe('a video in the cut editor', () => {
  test('F switches full screen, Escape leaves it first, and closing the editor ends it', async () => {
    const { platform, w } = setup(true);
    await screen.findByText(/^MP4 · 640 × 360/);
    key('f');
    await waitFor(() => expect(platform.fullscreen).toBe(true));
    key('f', { repeat: true });
    key('Escape');
    await waitFor(() => expect(platform.fullscreen).toBe(false));
    expect(w.cutEditing.state.get()).not.toBeNull();
    key('f');
    await waitFor(() => expect(platform.fullscreen).toBe(true));
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(w.cutEditing.state.get()).toBeNull();
    cleanup();
    await waitFor(() => expect(platform.fullscreen).toBe(false));
  });

  test('Ctrl+X saves the editor’s shown frame at the file’s frame rate, once per press', async () => {
    const { platform } = setup(true);
    await screen.findByText(/29\.970 fps/);
    key('x', { ctrlKey: true });
    expect(await screen.findByText('Videobild ist noch nicht geladen')).toBeTruthy();
    frameAt(10);
    key('x', { ctrlKey: true });
    key('x', { ctrlKey: true, repeat: true });
    expect(await screen.findByText('Videobild gespeichert: clip_frame.jpg')).toBeTruthy();
    const saves = platform.calls.filter((c) => c.cmd === 'save_video_frame').map((c) => c.args);
    expect(saves).toEqual([
      expect.objectContaining({ imageBase64: 'QUJD', frameNumber: frameNumberAt(10, fps) }),
    ]);
    expect(frameNumberAt(10, fps)).not.toBe(frameNumberAt(10, 25));
  });
  test('sits under the viewer’s bar, which holds back closing while an export runs', async () => {
    const { w } = setup(true, { export_video_regions: () => new Promise(() => undefined) });
    expect(await screen.findByRole('button', { name: 'Videobearbeitung · clip.mp4' })).toBeTruthy();
    expect(await screen.findByRole('button', { name: /^MP4 · 640 × 360 · 29\.970 fps/ })).toBeTruthy();
    expect(screen.queryByRole('heading')).toBeNull();
    const exportButton = screen.getByRole('button', { name: 'Bereiche exportieren' });
    await waitFor(() => expect((exportButton as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(exportButton);
    await screen.findByRole('button', { name: 'Export abbrechen' });
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(w.status.state.get().text).toBe('Bitte den Medienexport abschließen lassen');
    expect(w.cutEditing.state.get()).not.toBeNull();
  });

  test('its bar’s close leaves the editor', async () => {
    const { w } = setup(true);
    await screen.findByRole('button', { name: 'Videobearbeitung · clip.mp4' });
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(w.cutEditing.state.get()).toBeNull();
  });
});

test('an audio file has neither full screen nor snapshots', async () => {
  const { platform } = setup(false);
  await screen.findByText(/^Audio schneiden/);
  key('f');
  key('x', { ctrlKey: true });
  await new Promise((r) => setTimeout(r, 0));
  expect(platform.fullscreen).toBe(false);
  expect(platform.calls.some((c) => c.cmd === 'save_video_frame')).toBe(false);
});
