// The window's file moves, read as React state.
import { useRef, useState, useSyncExternalStore } from 'react';
import { createFileMoves, type FileMoveOptions } from '../../state/fileMoves';

export { dropQuestion, moveSummary } from '../../state/fileMoves';

export function useFileMoves(options: FileMoveOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [model] = useState(() => createFileMoves(() => latest.current));
  const progress = useSyncExternalStore(model.progress.subscribe, model.progress.get);
  return { move: model.move, progress, running: progress !== null, isRunning: model.isRunning };
}
