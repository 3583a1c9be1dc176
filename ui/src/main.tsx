import { StrictMode, useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import appIcon from './assets/app-icon.png';
import { bridge, errorText } from './platform/bridge';
import './style.css';

// No native context menu anywhere; views open their own.
document.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });

// Start-up panel: initialises the catalogue and offers a retry when that fails.
function StartupGate({ children }: { children: React.ReactNode }) {
  const [state, setState] = useState<{ ready: boolean; error: string | null }>({ ready: false, error: null });
  const alive = useRef(true);
  const start = useCallback(() => {
    setState({ ready: false, error: null });
    bridge()
      .invoke('initialize_app', {})
      .then(
        () => alive.current && setState({ ready: true, error: null }),
        (error: unknown) => alive.current && setState({ ready: false, error: errorText(error) }),
      );
  }, []);
  useEffect(() => {
    alive.current = true;
    start();
    return () => {
      alive.current = false;
    };
  }, [start]);
  if (state.ready) return <>{children}</>;
  return (
    <main className="startup-gate">
      <section className="startup-panel">
        <img src={appIcon} alt="" width={64} height={64} />
        <h1>Lumora</h1>
        {state.error ? (
          <>
            <p role="alert">{state.error}</p>
            <button type="button" onClick={start}>
              Erneut versuchen
            </button>
          </>
        ) : (
          <p>Katalog wird geöffnet …</p>
        )}
      </section>
    </main>
  );
}

function Ready() {
  return (
    <main className="startup-gate" data-ready="true">
      <section className="startup-panel">
        <img src={appIcon} alt="" width={64} height={64} />
        <h1>Lumora</h1>
        <p>Der Katalog ist geöffnet.</p>
      </section>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <StartupGate>
      <Ready />
    </StartupGate>
  </StrictMode>,
);
