// The iPhone block of the source pane: year and month filters, the switch for items already
// downloaded, the download button and the running download's progress.
import { formatCount } from '../../model/format';
import { germanMonths } from '../../model/iphone';

export interface IPhoneSourceProps {
  years: readonly string[];
  months: readonly string[];
  year: string;
  month: string;
  hideDownloaded: boolean;
  selectedCount: number;
  progress: { done: number; total: number; downloaded: number } | null;
  // True while a download runs (the progress may linger a moment after it ended).
  downloading: boolean;
  onYear: (year: string) => void;
  onMonth: (month: string) => void;
  onToggleHideDownloaded: () => void;
  onDownload: () => void;
}

export function IPhoneSourceBlock(props: IPhoneSourceProps) {
  const nothingSelected = props.selectedCount === 0;
  return (
    <div className="iphone-source">
      <h3 className="tree-heading">IPHONE</h3>
      <label className="iphone-field">
        <span>Jahr</span>
        <select value={props.year} onChange={(e) => props.onYear(e.target.value)}>
          <option value="">Alle Jahre</option>
          {props.years.map((y) => (
            <option key={y} value={y}>
              {y}
            </option>
          ))}
        </select>
      </label>
      <label className="iphone-field">
        <span>Monat</span>
        <select value={props.month} disabled={!props.year} onChange={(e) => props.onMonth(e.target.value)}>
          <option value="">Alle Monate</option>
          {props.months.map((m) => (
            <option key={m} value={m}>
              {germanMonths[Number(m) - 1] ?? m}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        role="switch"
        aria-checked={props.hideDownloaded}
        className={`iphone-toggle${props.hideDownloaded ? ' active' : ''}`}
        title={
          props.hideDownloaded ? 'Alle iPhone-Medien zeigen' : 'Bereits geladene iPhone-Medien ausblenden'
        }
        onClick={props.onToggleHideDownloaded}
      >
        <span className="iphone-toggle-dot" aria-hidden="true" />
        Noch nicht geladen
      </button>
      <button
        type="button"
        className="primary iphone-download"
        disabled={nothingSelected || props.downloading}
        title={nothingSelected ? 'Bitte zuerst Medien auswählen' : 'Ausgewählte Medien vom iPhone laden'}
        onClick={props.onDownload}
      >
        Auswahl laden
      </button>
      {props.progress && (
        <div
          className="iphone-progress"
          role="group"
          aria-label="Download vom iPhone"
          title="Der Download läuft im Hintergrund; die App bleibt bedienbar."
        >
          <strong>Download vom iPhone</strong>
          <progress
            value={props.progress.done}
            max={Math.max(1, props.progress.total)}
            aria-label="Download vom iPhone"
          />
          <span>
            {formatCount(props.progress.done)} / {formatCount(props.progress.total)}
          </span>
        </div>
      )}
    </div>
  );
}
