import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { nativePlatform } from '../platform/platform';
import { gridDiagnostics } from '../views/grid/diagnostics';
import { thumbnailQueue } from '../views/grid/thumbnails';
import { partyDiagnostics, windowDiagnostics } from '../views/main/windowDiagnostics';
// The base sheet first, then one sheet per folder of views; the order is the cascade's.
import '../styles/app.css';
import './app.css';
import '../views/main/main.css';
import '../views/panes/panes.css';
import '../views/panes/info.css';
import '../views/grid/grid.css';
import '../views/dialogs/dialogs.css';
import '../views/viewer/viewer.css';
import '../views/full/full.css';

// No native context menu anywhere; views open their own.
document.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });

// Read by the end-to-end scenarios: what the grid asked for, how many thumbnails ran at once and what
// the main window holds without showing it.
Object.defineProperty(window, '__LUMORA_DIAGNOSTICS__', {
  value: () => ({
    ...gridDiagnostics(),
    thumbnailPeak: thumbnailQueue.maxRunning,
    window: windowDiagnostics(),
    party: partyDiagnostics(),
  }),
});

// The full-screen window boots the same page with `full=1`.
const fullWindow = new URLSearchParams(window.location.search).get('full') === '1';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App platform={nativePlatform()} full={fullWindow} />
  </StrictMode>,
);
