// What views need of the outside world: typed commands and events, and the asset-protocol URL. The app
// wraps the native bridge; tests use the in-memory platform (platform/memory.ts).
import type { CommandArgs, CommandName, CommandResults } from './commands';
import type { EventMap, EventName } from './events';
import { nativeBridge, type FileDragEvent, type Unlisten } from './bridge';

export interface Platform {
  invoke<K extends CommandName>(cmd: K, args: CommandArgs[K]): Promise<CommandResults[K]>;
  listen<K extends EventName>(event: K, handler: (payload: EventMap[K]) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  // An event for one other window of the app only.
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  assetUrl(path: string): string;
  // The window's close request, held back when the handler calls preventDefault().
  onCloseRequested(handler: (event: { preventDefault(): void }) => void | Promise<void>): Promise<Unlisten>;
  // Closes the window; the close request is asked again.
  closeWindow(): Promise<void>;
  // Files dragged onto the window from outside; null when the window cannot receive them.
  onFileDrag(handler: (event: FileDragEvent) => void): Promise<Unlisten> | null;
  // Other windows of the app, by label: made with options, closed, asked whether they exist.
  createWindow(label: string, options: WindowOptions): Promise<void>;
  closeWindowByLabel(label: string): Promise<boolean>;
  // The monitor this window is on, in device pixels; null when the system cannot tell.
  currentMonitor(): Promise<MonitorInfo | null>;
  setFullscreen(on: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
  focusWindow(): Promise<void>;
  // Shows this window (made hidden).
  showWindow(): Promise<void>;
}

export interface WindowOptions {
  url: string;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
  decorations: boolean;
  resizable: boolean;
  alwaysOnTop: boolean;
  skipTaskbar: boolean;
  focus: boolean;
  visible: boolean;
}

export interface MonitorInfo {
  position?: { x: number; y: number };
  size?: { width: number; height: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor?: number;
}

export function nativePlatform(): Platform {
  const b = nativeBridge();
  return {
    invoke: (cmd, args) => b.invoke(cmd, args as Record<string, unknown>),
    listen: (event, handler) => b.listen(event, (e) => handler(e.payload as never)),
    emit: (event, payload) => b.emit(event, payload),
    emitTo: (label, event, payload) => b.emitTo(label, event, payload),
    assetUrl: (path) => b.convertFileSrc(path, 'asset'),
    onCloseRequested: (handler) =>
      b.window.current().onCloseRequested?.(handler) ?? Promise.resolve(() => undefined),
    closeWindow: () => b.window.current().close(),
    onFileDrag: (handler) => b.window.current().onDragDropEvent?.((e) => handler(e.payload)) ?? null,
    createWindow: (label, options) => b.window.create(label, options).then(() => undefined),
    closeWindowByLabel: (label) =>
      b.window.getByLabel(label).then((found) => (found ? found.close().then(() => true) : false)),
    currentMonitor: () =>
      b.window
        .current()
        .currentMonitor()
        .then((m) => m ?? null),
    setFullscreen: (on) => b.window.current().setFullscreen(on),
    isFullscreen: () => b.window.current().isFullscreen(),
    focusWindow: () => b.window.current().setFocus(),
    showWindow: () => b.window.current().show(),
  };
}
