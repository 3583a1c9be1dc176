// The view tree of a window: the start-up gates around the main window, and beside them the watcher
// that answers the uninstall menu item while the start-up panel is all there is. The full-screen
// window (`full`) is a page of its own: the main window has opened the catalogue already, so it only
// learns the media server's address.
import { MainWindowRoot } from './MainWindowRoot';
import { PlatformProvider } from '../platform/context';
import type { Platform } from '../platform/platform';
import { FullWindowRoot } from './FullWindowRoot';
import { MediaAccessGate, StartupGate } from './gates';
import { UninstallWatcher } from './UninstallWatcher';

export function App({ platform, full = false }: { platform: Platform; full?: boolean }) {
  if (full)
    return (
      <PlatformProvider platform={platform}>
        <MediaAccessGate>
          <FullWindowRoot />
        </MediaAccessGate>
      </PlatformProvider>
    );
  return (
    <PlatformProvider platform={platform}>
      <UninstallWatcher />
      <StartupGate>
        <MediaAccessGate>
          <MainWindowRoot />
        </MediaAccessGate>
      </StartupGate>
    </PlatformProvider>
  );
}
