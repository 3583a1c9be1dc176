// The queue that saves video frames, one at a time in the order they were taken; one for the page, so
// the viewer and the full-screen window share it. At most `snapshotQueueLimit` frames wait: each holds
// a whole encoded picture, and a held key would otherwise pile them up without end.
import type { BackendApi } from '../../platform/backendApi';

export const snapshotQueueLimit = 8;
export const queueFullText = 'Zu viele Standbilder im Stapel – bitte kurz warten';

export interface FrameSave {
  id: number;
  imageBase64: string;
  format: 'jpg' | 'png';
  frameNumber: number;
}

export interface SavedFrame {
  path: string;
  asset_id: number;
}

type Save = (frame: FrameSave) => Promise<SavedFrame>;

export function createSnapshotQueue() {
  const waiting: {
    frame: FrameSave;
    save: Save;
    resolve: (v: SavedFrame) => void;
    reject: (e: unknown) => void;
  }[] = [];
  let running = false;
  const listeners = new Set<(count: number) => void>();
  const count = () => waiting.length + (running ? 1 : 0);
  const tell = () => listeners.forEach((l) => l(count()));
  const drain = async () => {
    if (running) return;
    const next = waiting.shift();
    if (!next) return;
    running = true;
    tell();
    try {
      next.resolve(await next.save(next.frame));
    } catch (error) {
      next.reject(error);
    } finally {
      running = false;
      tell();
      void drain();
    }
  };
  return {
    // Null (and nothing queued) while the queue is full.
    add(frame: FrameSave, save: Save): Promise<SavedFrame> | null {
      if (waiting.length >= snapshotQueueLimit) return null;
      const done = new Promise<SavedFrame>((resolve, reject) =>
        waiting.push({ frame, save, resolve, reject }),
      );
      tell();
      void drain();
      return done;
    },
    count,
    subscribe(listener: (count: number) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type SnapshotQueue = ReturnType<typeof createSnapshotQueue>;

export const pageSnapshotQueue = createSnapshotQueue();

export const saveWith =
  (api: BackendApi): Save =>
  (f) =>
    api.saveVideoFrame(f.id, f.imageBase64, f.format, f.frameNumber) as unknown as Promise<SavedFrame>;

// "2 Bilder im Stapel"
export const waitingText = (n: number): string => `${n} ${n === 1 ? 'Bild' : 'Bilder'} im Stapel`;
