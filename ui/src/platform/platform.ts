// What views need of the outside world: typed commands and events, and the asset-protocol URL. The app
// wraps the native bridge; tests use the in-memory platform (platform/memory.ts).
import type { CommandArgs, CommandName, CommandResults } from './commands';
import type { EventMap, EventName } from './events';
import { nativeBridge, type FileDragEvent, type Unlisten } from './bridge';

export interface Platform {
  invoke<K extends CommandName>(cmd: K, args: CommandArgs[K]): Promise<CommandResults[K]>;
  listen<K extends EventName>(event: K, handler: (payload: EventMap[K]) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  assetUrl(path: string): string;
  // The window's close request, held back when the handler calls preventDefault().
  onCloseRequested(handler: (event: { preventDefault(): void }) => void | Promise<void>): Promise<Unlisten>;
  // Closes the window; the close request is asked again.
  closeWindow(): Promise<void>;
  // Files dragged onto the window from outside; null when the window cannot receive them.
  onFileDrag(handler: (event: FileDragEvent) => void): Promise<Unlisten> | null;
}

export function nativePlatform(): Platform {
  const b = nativeBridge();
  return {
    invoke: (cmd, args) => b.invoke(cmd, args as Record<string, unknown>),
    listen: (event, handler) => b.listen(event, (e) => handler(e.payload as never)),
    emit: (event, payload) => b.emit(event, payload),
    assetUrl: (path) => b.convertFileSrc(path, 'asset'),
    onCloseRequested: (handler) =>
      b.window.current().onCloseRequested?.(handler) ?? Promise.resolve(() => undefined),
    closeWindow: () => b.window.current().close(),
    onFileDrag: (handler) => b.window.current().onDragDropEvent?.((e) => handler(e.payload)) ?? null,
  };
}
