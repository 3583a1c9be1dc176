// Ties the cut editor to its media element: the frame-exact position, the seek target, listening
// samples, the selection limit on every animation frame and on time updates, and the element's errors.
import { useEffect } from 'react';
import type { CutEditor } from '../../../state/editors/cutJobs';
import type { CutMedia } from '../../../state/editors/cutEditor';
import { FramePositionReader, ListenSamplePlayer, SeekTargetSettler } from '../../viewer/players';

export const videoErrorText =
  'Das Video kann nicht wiedergegeben werden. Gegebenenfalls zuerst in MP4 konvertieren.';
export const audioErrorText = 'Die Audiodatei kann nicht wiedergegeben werden.';

// The window's audio player that the editor drives while it holds the edited song: its element, and
// the seek that keeps the element's sound path running while it plays.
export interface SharedPlayer {
  element: HTMLAudioElement;
  seekTo: (t: number) => void;
}

function mediaOf(
  el: HTMLMediaElement,
  reader: FramePositionReader | null,
  settler: SeekTargetSettler,
  seek: ((t: number) => void) | null,
): CutMedia {
  return {
    get currentTime() {
      return el.currentTime;
    },
    set currentTime(t: number) {
      if (seek) seek(t);
      else el.currentTime = t;
    },
    get paused() {
      return el.paused;
    },
    get ended() {
      return el.ended;
    },
    get seeking() {
      return el.seeking;
    },
    get readyState() {
      return el.readyState;
    },
    get volume() {
      return el.volume;
    },
    get muted() {
      return el.muted;
    },
    play: () => el.play(),
    pause: () => el.pause(),
    framePosition: () => (reader ? reader.read() : el.currentTime),
    scrub: (t) => settler.request(el, t),
    // The settler keeps its target to itself; read it for the selection limit.
    seekPending: () => (settler as unknown as { target: number | null }).target !== null,
    forgetSeek: () => settler.reset(),
  };
}

export function useCutPlayer(
  editor: CutEditor | null,
  element: HTMLMediaElement | null,
  shared: SharedPlayer | null = null,
) {
  useEffect(() => {
    if (!editor || !element) return;
    const video = editor.video;
    const settler = new SeekTargetSettler();
    const reader = video ? new FramePositionReader(element as HTMLVideoElement) : null;
    const listen = new ListenSamplePlayer(editor.fetchSample, (error) =>
      editor.set({ errorText: `Mithören: ${error instanceof Error ? error.message : String(error)}` }),
    );
    editor.attach(mediaOf(element, reader, settler, shared?.seekTo ?? null), listen);
    const on = (event: string, f: () => void) => {
      element.addEventListener(event, f);
      return () => element.removeEventListener(event, f);
    };
    const errorTextOf = video ? videoErrorText : audioErrorText;
    const offs = [
      on('seeked', () => settler.settle(element)),
      on('timeupdate', () => {
        editor.limitSelection();
        editor.publish();
      }),
      on('play', () => {
        if (editor.state.get().exporting) element.pause();
        // Started elsewhere too (the window's transport): the editor's start rules apply.
        else if (shared) editor.keepStartInSelection();
        editor.publish();
      }),
      on('pause', () => editor.publish()),
      on('ended', () => editor.publish()),
      on('error', () => editor.set({ errorText: errorTextOf })),
      on('canplay', () => {
        if (editor.state.get().errorText === errorTextOf) editor.set({ errorText: '' });
      }),
    ];
    let raf = requestAnimationFrame(function tick() {
      editor.frame();
      raf = requestAnimationFrame(tick);
    });
    return () => {
      cancelAnimationFrame(raf);
      offs.forEach((off) => off());
      editor.attach(null, null);
      reader?.dispose();
      listen.dispose();
    };
  }, [editor, element, shared]);
}
