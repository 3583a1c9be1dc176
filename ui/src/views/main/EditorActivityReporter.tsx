// Tells the back end whether the window is using media, so that the editor-data preparation holds back
// its work meanwhile: at mount, every second and on every play or pause in the page, busy is the given
// flag or any audio or video element playing. Leaving, or a change of the flag, first says not busy.
// An idle window says so once and then keeps quiet: the back end forgets a busy report after a few
// seconds by itself, and a steady stream of "not busy" would only drown a busy report made meanwhile.
import { useEffect } from 'react';

export const activityReportMs = 1000;

export function mediaPlaying(doc: Document): boolean {
  return [...doc.querySelectorAll<HTMLMediaElement>('audio, video')].some((m) => !m.paused && !m.ended);
}

export function EditorActivityReporter({
  busy,
  send,
}: {
  busy: boolean;
  send: (busy: boolean) => Promise<unknown>;
}) {
  useEffect(() => {
    const say = (value: boolean) => void send(value).catch(() => undefined);
    let last: boolean | null = null;
    const report = () => {
      const now = busy || mediaPlaying(document);
      if (!now && last === false) return;
      last = now;
      say(now);
    };
    report();
    const timer = setInterval(report, activityReportMs);
    document.addEventListener('play', report, true);
    document.addEventListener('pause', report, true);
    return () => {
      clearInterval(timer);
      document.removeEventListener('play', report, true);
      document.removeEventListener('pause', report, true);
      say(false);
    };
  }, [busy, send]);
  return null;
}
