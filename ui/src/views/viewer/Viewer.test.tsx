// The viewer on its own, with the back end in memory: its keys, the zoom rules across items, the
// rating and the snapshot checks.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { AssetRecord } from '../../platform/commands';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import type { PartyState } from '../../state/media/partyPlayback';
import { createSnapshotQueue } from '../../state/media/snapshotQueue';
import { createStore } from '../../state/store';
import { createViewerMedia } from '../../state/media/viewerMedia';
import { asset } from '../../test/fixtures';
import { Viewer } from './Viewer';
import type { ViewerProps } from './viewerProps';
import type { ViewerMenuActions } from './ViewerMenu';

afterEach(cleanup);

const noop = () => undefined;
const menu = new Proxy({ apps: [], inCollection: false, editorData: false } as unknown as ViewerMenuActions, {
  get: (t, k) => (k in t ? t[k as keyof ViewerMenuActions] : noop),
});

// The window's player as the viewer drives it: its state, and what was asked of it.
function windowPlayer(held: Partial<PartyState> = {}) {
  const state = createStore({
    currentId: null,
    playing: false,
    loading: false,
    time: { currentTime: 0, duration: 0 },
    ...held,
  } as PartyState);
  return { state, togglePlayback: vi.fn(), seekAudioBy: vi.fn(), seekAudioTo: vi.fn() };
}

function setup(shown: AssetRecord, extra: Partial<ViewerProps> = {}) {
  const ratings: [number, number][] = [];
  const platform = memoryPlatform({
    set_rating: ({ id, rating }) => {
      ratings.push([id, rating]);
      return null;
    },
    video_frame_rate: () => 25,
    playable_video_path: () => null,
    preview_data: () => 'data:image/jpeg;base64,GEDREHT',
    iphone_thumbnail: () => new Promise(noop),
  });
  const media = createViewerMedia(createBackendApi(platform), platform, noop, createSnapshotQueue());
  const props: ViewerProps = {
    asset: shown,
    index: 0,
    count: 3,
    seekStep: 15,
    snapshotSettings: { format: 'jpg', jpegQuality: 95 },
    mediaStart: null,
    cropRequested: false,
    cropKey: 0,
    cropAvailable: true,
    media,
    audio: windowPlayer(),
    menu,
    showStatus: noop,
    onClose: vi.fn(),
    onNavigate: vi.fn(),
    onSkipVideo: vi.fn(),
    onPlayNextVideo: noop,
    onOpenFull: vi.fn(),
    onRatingChanged: vi.fn(),
    onRemove: vi.fn(),
    onTrash: vi.fn(),
    onRotate: vi.fn(() => Promise.resolve(true)),
    onFrameSaved: () => Promise.resolve(),
    onCropSaved: noop,
    onCropAcknowledged: noop,
    ...extra,
  };
  const view = render(<Viewer {...props} />);
  const rerender = (next: Partial<ViewerProps>) => view.rerender(<Viewer {...props} {...next} />);
  return { props, ratings, rerender };
}

const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(document, { key: k, ...init }));
const zoomShown = () => Number(document.querySelector('.viewer')?.getAttribute('data-zoom'));
const photo = (id: number) => asset(id, { width: 4000, height: 3000 });

describe('the viewer', () => {
  test('digits 0 to 5 rate, 6 to 9 do not; the same rating again calls nothing', async () => {
    const { ratings, props } = setup(photo(1));
    for (const k of ['6', '9', '3', '3', '0']) key(k);
    await act(() => Promise.resolve());
    expect(ratings).toEqual([
      [1, 3],
      [1, 0],
    ]);
    expect(props.onRatingChanged).toHaveBeenLastCalledWith(expect.objectContaining({ id: 1 }), 3, 0);
  });

  test('an image zoomed to 2 keeps zoom 2 on the next image, and starts at 1 after crop mode was used', () => {
    const { rerender } = setup(photo(1));
    for (let i = 0; i < 4; i++) key('+', { ctrlKey: true });
    expect(zoomShown()).toBe(2);
    rerender({ asset: photo(2), index: 1 });
    expect(zoomShown()).toBe(2);
    key('A', { ctrlKey: true, shiftKey: true });
    expect(screen.getByRole('button', { name: 'Speichern' })).toBeTruthy();
    rerender({ asset: photo(3), index: 2 });
    expect(zoomShown()).toBe(1);
    // A video after an image starts at 1 too.
    for (let i = 0; i < 2; i++) key('+', { ctrlKey: true });
    rerender({ asset: asset(4, { extension: 'mp4', filename: 'clip.mp4' }), index: 0 });
    expect(zoomShown()).toBe(1);
  });

  test('the zoom stays between 1 and 6 in steps of 0.25', () => {
    setup(photo(1));
    for (let i = 0; i < 30; i++) key('=', { ctrlKey: true });
    expect(zoomShown()).toBe(6);
    key('0', { ctrlKey: true });
    expect(zoomShown()).toBe(1);
    key('-', { ctrlKey: true });
    expect(zoomShown()).toBe(1);
  });

  test('arrows move within the list, Escape closes, F opens the full-screen window for an image', () => {
    const { props } = setup(photo(1), { index: 0, count: 2 });
    key('ArrowLeft');
    key('ArrowRight');
    expect(props.onNavigate).toHaveBeenCalledTimes(1);
    expect(props.onNavigate).toHaveBeenCalledWith(1);
    key('f');
    expect(props.onOpenFull).toHaveBeenCalledWith(0, true, false);
    key('Escape');
    expect(props.onClose).toHaveBeenCalled();
  });

  test('a snapshot before the video has a frame says so and saves nothing', () => {
    setup(asset(5, { extension: 'mp4', filename: 'clip.mp4', width: 1920, height: 1080 }));
    key('x', { ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toContain('Videobild ist noch nicht geladen');
  });

  test('Ctrl+Shift+A and the menu crop item open the cut editor for a video or an audio file', () => {
    for (const extension of ['mp4', 'mp3']) {
      const editMedia = vi.fn();
      const shown = asset(7, { extension, filename: `clip.${extension}` });
      const { rerender } = setup(shown, { menu: { ...menu, editMedia } });
      key('A', { ctrlKey: true, shiftKey: true });
      expect(editMedia).toHaveBeenCalledTimes(1);
      rerender({ menu: { ...menu, editMedia }, cropKey: 1 });
      expect(editMedia).toHaveBeenCalledTimes(2);
      expect(screen.queryByRole('button', { name: 'Speichern' })).toBeNull();
      cleanup();
    }
  });

  test('keys typed into a crop field reach it: Enter commits the angle, ↑ steps it, digits do not rate', () => {
    const { ratings } = setup(photo(1));
    key('A', { ctrlKey: true, shiftKey: true });
    const angle = screen.getByRole('textbox', { name: 'Drehung in Grad' }) as HTMLInputElement;
    act(() => void fireEvent.focus(angle));
    act(() => void fireEvent.change(angle, { target: { value: '4' } }));
    act(() => void fireEvent.keyDown(angle, { key: '4' }));
    act(() => void fireEvent.keyDown(angle, { key: 'Enter' }));
    expect(angle.value).toBe('4,0');
    act(() => void fireEvent.keyDown(angle, { key: 'ArrowUp' }));
    act(() => void fireEvent.blur(angle));
    expect(angle.value).toBe('4,1');
    expect(ratings).toEqual([]);
  });

  test('Delete removes the item, Ctrl+Delete trashes it', () => {
    const { props } = setup(photo(1));
    key('Delete');
    key('Delete', { ctrlKey: true });
    expect(props.onRemove).toHaveBeenCalledTimes(1);
    expect(props.onTrash).toHaveBeenCalledTimes(1);
  });

  describe('turning the picture', () => {
    const overlay = () => screen.queryByRole('status', { name: 'Bild wird gedreht' });
    const picture = () => document.querySelector<HTMLImageElement>('.viewer img');

    test('Ctrl+R turns once per press; the wait lasts until the fresh preview has loaded', async () => {
      const { props } = setup(photo(1));
      key('r', { ctrlKey: true });
      key('r', { ctrlKey: true, repeat: true });
      expect(props.onRotate).toHaveBeenCalledTimes(1);
      expect(props.onRotate).toHaveBeenCalledWith('right');
      expect(overlay()).not.toBeNull();
      await act(() => Promise.resolve());
      await act(() => Promise.resolve());
      expect(picture()?.getAttribute('src')).toBe('data:image/jpeg;base64,GEDREHT');
      expect(overlay()).not.toBeNull();
      act(() => void fireEvent.load(picture()!));
      expect(overlay()).toBeNull();
    });

    test('a failed turn ends the wait and keeps the picture; iPhone items are not turned', async () => {
      const { props } = setup(photo(2), { onRotate: vi.fn(() => Promise.resolve(false)) });
      const before = picture()?.getAttribute('src');
      key('l', { ctrlKey: true });
      expect(props.onRotate).toHaveBeenCalledWith('left');
      await act(() => Promise.resolve());
      expect(overlay()).toBeNull();
      expect(picture()?.getAttribute('src')).toBe(before);
      cleanup();
      const phone = setup(asset(3, { path: 'iphone://IMG_0003.JPG', filename: 'IMG_0003.JPG' }));
      key('r', { ctrlKey: true });
      expect(phone.props.onRotate).not.toHaveBeenCalled();
    });
  });

  describe('an audio file the window player holds', () => {
    const song = asset(6, { extension: 'mp3', filename: 'lied.mp3', path: '/musik/lied.mp3' });
    const held = () =>
      windowPlayer({ currentId: 6, playing: true, time: { currentTime: 72, duration: 185 } });

    test("shows the player's transport and length, and keys and full screen drive that player", () => {
      const audio = held();
      const { props } = setup(song, { audio });
      expect(document.querySelector('.viewer audio')).toBeNull();
      expect(screen.getByLabelText('Wiedergabeposition')).toHaveProperty('value', '72');
      expect(screen.getByTitle('Audioformat, Laufzeit und Dateigröße kopieren').textContent).toContain(
        '3:05',
      );
      key(' ');
      key('ArrowRight', { ctrlKey: true });
      expect(audio.togglePlayback).toHaveBeenCalledTimes(1);
      expect(audio.seekAudioBy).toHaveBeenCalledWith(15);
      key('f');
      expect(props.onOpenFull).toHaveBeenCalledWith(72, true, true);
      // Another track in the player: the viewer plays the file itself.
      act(() => audio.state.update((s) => ({ ...s, currentId: 9 })));
      expect(document.querySelector('.viewer audio')).not.toBeNull();
    });

    test('a start handed to the viewer goes to the player once it has the source, and only once', () => {
      const audio = held();
      audio.state.update((s) => ({ ...s, loading: true }));
      const start = { assetId: 6, time: 40, playing: false };
      const { rerender } = setup(song, { audio, mediaStart: start });
      expect(audio.seekAudioTo).not.toHaveBeenCalled();
      act(() => audio.state.update((s) => ({ ...s, loading: false })));
      expect(audio.seekAudioTo).toHaveBeenCalledWith(40);
      expect(audio.togglePlayback).toHaveBeenCalledTimes(1);
      act(() =>
        audio.state.update((s) => ({ ...s, playing: false, time: { currentTime: 41, duration: 185 } })),
      );
      rerender({ mediaStart: start });
      expect(audio.seekAudioTo).toHaveBeenCalledTimes(1);
    });
  });
});
