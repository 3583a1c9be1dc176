// The page's only way to the back-end: the bridge object the native side installs. Views never read it
// from `window`; they get a Platform through the context (platform/context.tsx).

export type EventHandler<T = unknown> = (event: { event: string; id: number; payload: T }) => void;
export type Unlisten = () => void;

export interface LumoraWindow {
  label: string;
  close(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  setFullscreen(on: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
  currentMonitor(): Promise<unknown>;
  // The close button asks the page first; a handler may hold the close back with preventDefault().
  onCloseRequested?(handler: (event: { preventDefault(): void }) => void | Promise<void>): Promise<Unlisten>;
  // Files dragged in from outside the window: enter, over, drop (with paths and the point in device
  // pixels) and leave.
  onDragDropEvent?(handler: (event: { payload: FileDragEvent }) => void): Promise<Unlisten>;
}

export interface FileDragEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export interface LumoraBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  convertFileSrc(path: string, protocol?: string): string;
  window: {
    current(): LumoraWindow;
    getByLabel(label: string): Promise<LumoraWindow | null>;
    create(label: string, options: object): Promise<LumoraWindow>;
  };
}

declare global {
  interface Window {
    __LUMORA__?: LumoraBridge;
  }
}

export function nativeBridge(): LumoraBridge {
  const b = window.__LUMORA__;
  if (!b) throw new Error('Lumora-Verbindung ist nicht verfügbar');
  return b;
}
