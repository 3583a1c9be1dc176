// The view tree of a window: the start-up gates around the main window, and beside them the watcher
// that answers the uninstall menu item while the start-up panel is all there is.
import { MainWindowRoot } from './MainWindowRoot';
import { PlatformProvider } from '../platform/context';
import type { Platform } from '../platform/platform';
import { MediaAccessGate, StartupGate } from './gates';
import { UninstallWatcher } from './UninstallWatcher';

export function App({ platform }: { platform: Platform }) {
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
