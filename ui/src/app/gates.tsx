// The two start-up steps every window passes before its content mounts: opening the catalogue, then
// learning the media server's address.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import appIcon from '../assets/app-icon.png';
import { errorText, isCommandNotFound } from '../model/errors';
import { usePlatform } from '../platform/context';
import { setMediaBase } from '../platform/media';

function StartupPanel({ children }: { children: ReactNode }) {
  return (
    <main className="startup-gate">
      <section className="startup-panel">
        <img src={appIcon} alt="" width={64} height={64} />
        <h1>Lumora</h1>
        {children}
      </section>
    </main>
  );
}

export function StartupGate({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [state, setState] = useState<{ ready: boolean; error: string | null }>({ ready: false, error: null });
  const alive = useRef(true);
  const start = useCallback(() => {
    setState({ ready: false, error: null });
    platform.invoke('initialize_app', {}).then(
      () => alive.current && setState({ ready: true, error: null }),
      (error: unknown) => alive.current && setState({ ready: false, error: errorText(error) }),
    );
  }, [platform]);
  useEffect(() => {
    alive.current = true;
    start();
    return () => {
      alive.current = false;
    };
  }, [start]);
  if (state.ready) return <>{children}</>;
  return (
    <StartupPanel>
      {state.error ? (
        <>
          <p role="alert" className="startup-error">
            {state.error}
          </p>
          <button type="button" onClick={start}>
            Erneut versuchen
          </button>
        </>
      ) : (
        <p>Katalog wird geöffnet …</p>
      )}
    </StartupPanel>
  );
}

export function MediaAccessGate({ children }: { children: ReactNode }) {
  const platform = usePlatform();
  const [state, setState] = useState<{ ready: boolean; error: string | null }>({ ready: false, error: null });
  useEffect(() => {
    let alive = true;
    platform.invoke('media_server_base', {}).then(
      (base) => {
        if (!alive) return;
        setMediaBase(base);
        setState({ ready: true, error: null });
      },
      (error: unknown) => {
        if (!alive) return;
        // Without a media server the asset protocol serves every file the page shows.
        if (isCommandNotFound(error, 'media_server_base')) setState({ ready: true, error: null });
        else setState({ ready: false, error: errorText(error) });
      },
    );
    return () => {
      alive = false;
    };
  }, [platform]);
  if (state.ready) return <>{children}</>;
  return (
    <StartupPanel>
      <p role="status">{state.error ?? 'Medienzugriff wird vorbereitet …'}</p>
    </StartupPanel>
  );
}
