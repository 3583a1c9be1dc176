// An in-memory platform for component tests: commands answer from handlers the test supplies (others
// fail with the framework's "not found" text), every call is logged, and events are fired by hand.
import type { CommandArgs, CommandName, CommandResults } from './commands';
import type { EventMap, EventName } from './events';
import type { MonitorInfo, Platform, WindowOptions } from './platform';
import type { FileDragEvent } from './bridge';
import type { MenuScript } from './page';

type Handler<K extends CommandName> = (
  args: CommandArgs[K],
) => CommandResults[K] | Promise<CommandResults[K]>;
export type Handlers = { [K in CommandName]?: Handler<K> };

export interface MemoryPlatform extends Platform {
  calls: { cmd: CommandName; args: unknown }[];
  handlers: Handlers;
  fire<K extends EventName>(event: K, payload: EventMap[K]): void;
  listenerCount(event: EventName): number;
  // Asks the window's close handlers as the close button does; true when the window closed.
  requestClose(): Promise<boolean>;
  closed: boolean;
  // Events sent to one other window.
  sentTo: { label: string; event: string; payload: unknown }[];
  // Sends a file drag as the window would.
  drag(event: FileDragEvent): void;
  // Runs one of the menu's page scripts as the back end's menu does.
  menuScript(name: MenuScript): void;
  // The other windows made, by label, with their options; the monitor and full-screen state given.
  windows: Map<string, WindowOptions>;
  monitor: MonitorInfo | null;
  fullscreen: boolean;
  // Set to make creating a window fail with this text.
  createFailure: string | null;
  shown: boolean;
}

export function memoryPlatform(handlers: Handlers = {}): MemoryPlatform {
  const listeners = new Map<string, Set<(payload: never) => void>>();
  const dragHandlers = new Set<(event: FileDragEvent) => void>();
  const closeHandlers = new Set<(event: { preventDefault(): void }) => void | Promise<void>>();
  const platform: MemoryPlatform = {
    calls: [],
    handlers,
    invoke(cmd, args) {
      platform.calls.push({ cmd, args });
      const h = platform.handlers[cmd] as Handler<typeof cmd> | undefined;
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (payload: never) => void;
      set.add(h);
      return Promise.resolve(() => set.delete(h));
    },
    emit(event, payload) {
      platform.fire(event as EventName, payload as never);
      return Promise.resolve();
    },
    emitTo(label, event, payload) {
      platform.sentTo.push({ label, event, payload });
      return Promise.resolve();
    },
    sentTo: [],
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    fire(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload as never);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    closed: false,
    onCloseRequested(handler) {
      closeHandlers.add(handler);
      return Promise.resolve(() => closeHandlers.delete(handler));
    },
    async requestClose() {
      let prevented = false;
      for (const h of [...closeHandlers]) await h({ preventDefault: () => (prevented = true) });
      if (!prevented) platform.closed = true;
      return !prevented;
    },
    closeWindow() {
      return platform.requestClose().then(() => undefined);
    },
    onFileDrag(handler) {
      dragHandlers.add(handler);
      return Promise.resolve(() => dragHandlers.delete(handler));
    },
    drag(event) {
      for (const h of [...dragHandlers]) h(event);
    },
    menuScript(name) {
      window.dispatchEvent(new Event(`lumora:${name}`));
    },
    windows: new Map(),
    monitor: null,
    fullscreen: false,
    createFailure: null,
    createWindow(label, options) {
      if (platform.createFailure) return Promise.reject(platform.createFailure);
      if (platform.windows.has(label))
        return Promise.reject(`a window with label \`${label}\` already exists`);
      platform.windows.set(label, options);
      return Promise.resolve();
    },
    closeWindowByLabel: (label) => Promise.resolve(platform.windows.delete(label)),
    currentMonitor: () => Promise.resolve(platform.monitor),
    setFullscreen(on) {
      platform.fullscreen = on;
      return Promise.resolve();
    },
    isFullscreen: () => Promise.resolve(platform.fullscreen),
    focusWindow: () => Promise.resolve(),
    shown: false,
    showWindow() {
      platform.shown = true;
      return Promise.resolve();
    },
  };
  return platform;
}
