// One fade at a time, driven by animation frames: the step gets the progress 0…1 on every frame and
// answers false to stop; `done` follows the last frame.
export interface Frames {
  request(step: () => void): number;
  cancel(id: number): void;
  now(): number;
}

export const browserFrames: Frames = {
  request: (step) => requestAnimationFrame(step),
  cancel: (id) => cancelAnimationFrame(id),
  now: () => performance.now(),
};

export function createFader(frames: Frames, seconds: number) {
  let fade: number | null = null;
  const stop = () => {
    if (fade !== null) frames.cancel(fade);
    fade = null;
  };
  const run = (step: (p: number) => boolean, done: () => void) => {
    stop();
    const start = frames.now();
    const tick = () => {
      const p = Math.min(1, (frames.now() - start) / (seconds * 1000));
      if (!step(p)) {
        fade = null;
        return;
      }
      if (p >= 1) {
        fade = null;
        done();
      } else fade = frames.request(tick);
    };
    fade = frames.request(tick);
  };
  return { run, stop };
}
