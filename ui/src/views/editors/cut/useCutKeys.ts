// The cut editor's keys, on the window before any other handler while the editor is shown.
import { useEffect, useRef } from 'react';
import type { CutEditor } from '../../../state/editors/cutJobs';
import { isMac } from '../../../platform/texts';

export interface CutKeyHost {
  fullscreen: boolean;
  seekStep: number;
  onToggleFullscreen?: () => void;
  onSaveVideoFrame?: () => void;
  onExit: () => void;
}

const isTextEntry = (el: Element | null): boolean => {
  if (!el) return false;
  if (el instanceof HTMLInputElement)
    return el.type !== 'range' && el.type !== 'checkbox' && el.type !== 'button';
  return el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable === true;
};

export function handleCutKey(editor: CutEditor, host: CutKeyHost, e: KeyboardEvent): boolean {
  const mac = isMac();
  const command = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const anyCommand = e.metaKey || e.ctrlKey;
  const plain = !anyCommand && !e.altKey;
  const video = editor.video;
  if (e.key === 'Escape') {
    editor.stopSample();
    if (video && host.fullscreen) host.onToggleFullscreen?.();
    else host.onExit();
    return true;
  }
  if (isTextEntry(document.activeElement)) return false;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (command && video && k === 'x' && !e.altKey && !e.shiftKey) {
    if (!e.repeat) host.onSaveVideoFrame?.();
    return true;
  }
  if (video && k === 'f' && plain && !e.shiftKey) {
    if (!e.repeat) host.onToggleFullscreen?.();
    return true;
  }
  if (command && !e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
    editor.seekTo(editor.playerTime() + (e.key === 'ArrowLeft' ? -1 : 1) * host.seekStep, false);
    return true;
  }
  if (command && k === 'z') {
    if (e.shiftKey) editor.redo();
    else editor.undo();
    return true;
  }
  if (command && (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd')) {
    editor.zoom(2);
    return true;
  }
  if (command && (e.key === '-' || e.key === '−' || e.code === 'NumpadSubtract')) {
    if (editor.state.get().view.zoom > 1) editor.zoom(0.5);
    return true;
  }
  if (command && e.key === '0') {
    editor.wholeTimeline();
    return true;
  }
  if (e.altKey && !anyCommand && (k === 'm' || e.code === 'KeyM')) {
    if (!e.repeat) editor.removeAllMarkers();
    return true;
  }
  if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !anyCommand && !e.shiftKey) {
    const direction = e.key === 'ArrowLeft' ? -1 : 1;
    if (video) editor.step(direction);
    else editor.nudge(direction);
    return true;
  }
  if (k === 'm' && plain) {
    if (e.repeat) return true;
    if (editor.state.get().selectedMarkerId) editor.removeSelectedMarker();
    else editor.setMarker();
    return true;
  }
  if ((e.key === 'Delete' || e.key === 'Backspace') && plain) {
    editor.removeSelectedMarker();
    return true;
  }
  if (e.key === ' ' && plain) {
    if (!e.repeat) editor.togglePlay();
    return true;
  }
  return false;
}

export function useCutKeys(editor: CutEditor | null, host: CutKeyHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  useEffect(() => {
    if (!editor) return;
    const down = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      // While an export runs the keys do nothing, here or behind the editor.
      const exporting = editor.state.get().exporting;
      if (exporting && e.key === 'Tab') return;
      if (!exporting && !handleCutKey(editor, hostRef.current, e)) return;
      e.preventDefault();
      e.stopPropagation();
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') editor.releaseSteps();
    };
    window.addEventListener('keydown', down, { capture: true });
    window.addEventListener('keyup', up, { capture: true });
    return () => {
      window.removeEventListener('keydown', down, { capture: true });
      window.removeEventListener('keyup', up, { capture: true });
    };
  }, [editor]);
}
