// Under the place tree: photos with a position but no place name yet, why the place service gave
// none, and the button that looks them up (again). While the lookup runs, its progress.
export interface PlaceNamesNoticeProps {
  // What to say about the unnamed photos; null when every photo is named.
  text: string | null;
  // The lookup's progress text while it runs.
  running: string | null;
  failed: boolean;
  onLookUp: () => void;
}

export function PlaceNamesNotice({ text, running, failed, onLookUp }: PlaceNamesNoticeProps) {
  if (!text && !running) return null;
  return (
    <div
      className={`place-names-notice${failed && !running ? ' failed' : ''}`}
      role={failed && !running ? 'alert' : 'status'}
    >
      <strong>{running ? 'Ortsnamen werden ermittelt …' : 'Ortsnamen fehlen'}</strong>
      <p>{running ?? text}</p>
      {!running && (
        <button type="button" className="primary place-names-retry" onClick={onLookUp}>
          {failed ? 'Erneut versuchen' : 'Ortsnamen ermitteln'}
        </button>
      )}
    </div>
  );
}
