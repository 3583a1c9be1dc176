// Tells the user that ffmpeg or ffprobe is missing or unusable, with the guide and the folder choice.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../model/errors';
import { isMac } from '../../platform/texts';

export function ffmpegSetupTitle(messages: string[]): { title: string; unusable: boolean } {
  const unusable = messages.some((m) => m.includes('lässt sich nicht ausführen'));
  const named = (tool: string) =>
    messages.some((m) => {
      const first = (m.split('\n')[0] ?? '').trimEnd().toLowerCase();
      return first.endsWith(`: ${tool}`);
    });
  const names = [named('ffmpeg') && 'FFmpeg', named('ffprobe') && 'FFprobe'].filter(Boolean) as string[];
  const label = names.length ? names.join(' und ') : 'FFmpeg und FFprobe';
  return {
    title: unusable ? `${label} nicht verwendbar` : names.length === 1 ? `${label} fehlt` : `${label} fehlen`,
    unusable,
  };
}

export function FfmpegSetupDialog(props: {
  messages: string[];
  onOpenDownload: () => Promise<unknown>;
  onSelectFolder?: () => Promise<unknown>;
  onClose: () => void;
}) {
  const { title, unusable } = ffmpegSetupTitle(props.messages);
  const [opening, setOpening] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const guide = useRef<HTMLButtonElement>(null);
  useEffect(() => guide.current?.focus(), []);
  const mac = isMac();
  const folder = !mac && props.onSelectFolder;
  return (
    <div className="preferences-backdrop ffmpeg-setup-backdrop">
      <section
        className="preferences-panel ffmpeg-setup-panel"
        role="dialog"
        aria-modal="true"
        aria-label={title}
      >
        <header className="preferences-header">
          <h2>{title}</h2>
        </header>
        <div className="ffmpeg-setup-text">
          {unusable && (
            <p>
              Mindestens eines der benötigten Programme wurde gefunden, lässt sich aber nicht starten. Bitte
              prüfen Sie die Installation.
            </p>
          )}
          <p>
            Einige Funktionen von Lumora benötigen die kostenlosen Zusatzprogramme FFmpeg und FFprobe. Dazu
            gehören beispielsweise Videovorschaubilder, Medienkonvertierungen und das Auslesen technischer
            Medieninformationen.
          </p>
          <p>
            {mac
              ? 'Unsere Schritt-für-Schritt-Anleitung zeigt Ihnen die Installation mit macOS-Installationspaketen ohne Terminal. Alternativ beschreibt sie die Installation über MacPorts oder Homebrew.'
              : 'Unsere Schritt-für-Schritt-Anleitung zeigt Ihnen das Herunterladen und Einrichten der Zusatzprogramme unter Linux.'}
          </p>
          <p>Sie laden und installieren die Programme selbst. Lumora führt keine Installation durch.</p>
          <p>
            Sie können Lumora zunächst auch ohne diese Zusatzprogramme verwenden. Die davon abhängigen
            Funktionen stehen dann noch nicht zur Verfügung.
          </p>
          {folder && (
            <p>
              Bereits heruntergeladen und entpackt? Wählen Sie jetzt den FFmpeg-Ordner aus. Eine Änderung der
              Umgebungsvariablen ist nicht erforderlich.
            </p>
          )}
          {error && (
            <p role="alert" className="dialog-error">
              {error}
            </p>
          )}
        </div>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={props.onClose}>
            Später
          </button>
          {folder && (
            <button
              type="button"
              className="secondary"
              disabled={choosing}
              onClick={() => {
                setChoosing(true);
                setError(null);
                props.onSelectFolder!().then(
                  () => setChoosing(false),
                  (e) => {
                    setChoosing(false);
                    setError(errorText(e));
                  },
                );
              }}
            >
              {choosing ? 'Programme werden geprüft …' : 'FFmpeg-Ordner auswählen …'}
            </button>
          )}
          <button
            ref={guide}
            type="button"
            className="primary"
            disabled={opening}
            onClick={() => {
              setOpening(true);
              setError(null);
              props.onOpenDownload().then(
                () => setOpening(false),
                (e) => {
                  setOpening(false);
                  setError(
                    `Die Anleitung konnte nicht geöffnet werden: ${errorText(e)}. Sie finden sie auch unter Hilfe → FFmpeg und FFprobe installieren …`,
                  );
                },
              );
            }}
          >
            {opening ? 'Anleitung wird geöffnet …' : 'Anleitung öffnen'}
          </button>
        </footer>
      </section>
    </div>
  );
}
