// The view tree of a window: the start-up gates around the main window.
import { MainApp } from '../main/MainApp';
import { PlatformProvider } from '../platform/context';
import type { Platform } from '../platform/platform';
import { MediaAccessGate, StartupGate } from './gates';

export function App({ platform }: { platform: Platform }) {
  return (
    <PlatformProvider platform={platform}>
      <StartupGate>
        <MediaAccessGate>
          <MainApp />
        </MediaAccessGate>
      </StartupGate>
    </PlatformProvider>
  );
}
