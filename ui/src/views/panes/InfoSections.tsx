// The sections of the info panel below the file rows: date, audio tags or camera, analysis, AI,
// keywords and rating.
import { memo, useCallback } from 'react';
import type { AssetRecord, AudioAnalysis } from '../../platform/commands';
import { shortcutLabel } from '../../platform/texts';
import { formatTimestamp } from '../../model/format';
import type { AudioTagField, InfoPanel } from '../../state/catalogue/infoPanel';
import { EditRow, InfoRow, Section, SectionMenu, useTypedText, type RowHost } from './infoRows';

const twoDecimals = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 2 });
const stamp = (seconds: number | null) => (seconds ? formatTimestamp(seconds) : null);
const present = (parts: (string | null | undefined)[], sep: string) => parts.filter(Boolean).join(sep);

export const DateSection = memo(function DateSection({
  asset,
  info,
  host,
  tip,
}: {
  asset: AssetRecord;
  info: InfoPanel;
  host: RowHost;
  tip: string;
}) {
  const stored = asset.manual_captured_date ?? '';
  const [text, setText] = useTypedText(stored, `${asset.id}:${asset.manual_captured_date}`);
  return (
    <Section title="Datum">
      <EditRow
        label="Manuell"
        value={text}
        stored={stored}
        placeholder="TT.MM.JJJJ, MM.JJJJ oder JJJJ"
        title={tip}
        onChange={setText}
        onSave={(t) => void info.setManualDate(t)}
      />
      <InfoRow host={host} label="Aufnahme" value={stamp(asset.captured_at)} />
      <InfoRow host={host} label="Geändert" value={stamp(asset.modified_at)} />
    </Section>
  );
});

const tagRows: [string, AudioTagField, keyof AssetRecord][] = [
  ['Titel', 'title', 'audio_title'],
  ['Künstler', 'artist', 'audio_artist'],
  ['Album', 'album', 'audio_album'],
  ['Album-Künstler', 'album_artist', 'audio_album_artist'],
  ['Track', 'track', 'audio_track'],
  ['CD', 'disc', 'audio_disc'],
  ['Jahr', 'date', 'audio_date'],
  ['Genre', 'genre', 'audio_genre'],
  ['Komponist', 'composer', 'audio_composer'],
  ['Kommentar', 'comment', 'audio_comment'],
];

const audioKey = (a: AssetRecord) => JSON.stringify([a.id, ...tagRows.map(([, , key]) => a[key])]);

const storedTags = (a: AssetRecord) =>
  Object.fromEntries(tagRows.map(([, field, key]) => [field, (a[key] as string | null) ?? ''])) as Record<
    AudioTagField,
    string
  >;

// What an editable section needs: the record, the panel's edits, how many assets are selected and the
// tooltip naming what a save applies to.
export interface EditSectionProps {
  asset: AssetRecord;
  info: InfoPanel;
  selected: number;
  tip: string;
}

export const AudioTagsSection = memo(function AudioTagsSection({
  asset,
  info,
  selected,
  tip,
}: EditSectionProps) {
  const stored = storedTags(asset);
  const [texts, setTexts] = useTypedText(stored, audioKey(asset));
  return (
    <Section title="Audio-Tags">
      {selected > 1 && <p className="info-note">Änderungen gelten für alle {selected} ausgewählten Titel.</p>}
      {tagRows.map(([label, field]) => (
        <EditRow
          key={field}
          label={label}
          value={texts[field]}
          stored={stored[field]}
          title={tip}
          onChange={(t) => setTexts((all) => ({ ...all, [field]: t }))}
          onSave={(t) => void info.setAudioTag(field, t)}
        />
      ))}
    </Section>
  );
});

export const CameraSection = memo(function CameraSection({
  asset,
  host,
}: {
  asset: AssetRecord;
  host: RowHost;
}) {
  const exposure = present(
    [asset.aperture, asset.shutter, asset.focal_length, asset.iso ? `ISO ${asset.iso}` : null],
    ' · ',
  );
  return (
    <Section title="Kamera">
      <InfoRow host={host} label="Kamera" value={present([asset.camera_make, asset.camera_model], ' ')} />
      <InfoRow host={host} label="Objektiv" value={asset.lens} />
      <InfoRow host={host} label="Belichtung" value={exposure} />
    </Section>
  );
});

const labelLines = (text: string | null) =>
  text
    ? text
        .split(/[,;\n]/)
        .map((t) => t.trim())
        .filter(Boolean)
        .join('\n')
    : null;

export const AnalysisSection = memo(function AnalysisSection({
  analysis,
  host,
}: {
  analysis: AudioAnalysis | null;
  host: RowHost;
}) {
  const a = analysis;
  return (
    <Section title="Analyse">
      <InfoRow
        host={host}
        label="Tempo-Vorschlag"
        value={a?.bpm != null ? `${Math.round(a.bpm)} BPM` : null}
      />
      <InfoRow host={host} label="Tonart" value={present([a?.musical_key, a?.musical_scale], ' ')} />
      <InfoRow
        host={host}
        label="Sicherheit"
        value={a?.key_strength != null ? `${Math.round(a.key_strength * 100)} %` : null}
      />
      <InfoRow
        host={host}
        label="Tanzbarkeit (0–3)"
        value={a?.danceability != null ? twoDecimals.format(a.danceability) : null}
      />
      <InfoRow host={host} label="Genre" value={labelLines(a?.genre_labels ?? null)} multiline />
      <InfoRow host={host} label="Stimmung" value={labelLines(a?.mood_labels ?? null)} multiline />
    </Section>
  );
});

// Beside "Prompt", for a panorama (or while a marking is shown), the toggle of the grid's red
// marking of the panorama's sources.
export const AiSection = memo(function AiSection({
  asset,
  marking,
  onToggleMarking,
}: {
  asset: AssetRecord;
  marking: boolean;
  onToggleMarking: () => void;
}) {
  return (
    <Section title="KI">
      <div className="info-row edit">
        <dt>
          <label>
            Modell
            <input
              type="text"
              readOnly
              value={asset.ai_model ?? ''}
              placeholder="Kein Modell gespeichert"
              title="Verwendetes KI-Modell"
            />
          </label>
        </dt>
      </div>
      <div className="info-row edit">
        <dt className="info-label-line">
          <label htmlFor="info-prompt">Prompt</label>
          {(asset.panorama_sources || marking) && (
            <button
              type="button"
              className={`pan-toggle${marking ? ' on' : ''}`}
              aria-pressed={marking}
              title="Panorama-Quellen rot markieren / Markierung ausschalten"
              onClick={onToggleMarking}
            >
              PAN
            </button>
          )}
        </dt>
        <dd className="info-field">
          <textarea
            id="info-prompt"
            readOnly
            rows={5}
            value={asset.ai_prompt ?? ''}
            placeholder="Kein Prompt gespeichert"
            title={`Text auswählen oder mit ${shortcutLabel('⌘A')} vollständig markieren`}
          />
        </dd>
      </div>
    </Section>
  );
});

export const KeywordsSection = memo(function KeywordsSection({
  asset,
  info,
  selected,
  tip,
}: EditSectionProps) {
  const typed = `${asset.id}:${asset.keywords}`;
  const [text, setText] = useTypedText(asset.keywords ?? '', typed);
  const [menu, setMenu] = useTypedText<{ x: number; y: number } | null>(null, typed);
  const closeMenu = useCallback(() => setMenu(null), [setMenu]);
  const noun = selected > 1 ? 'Auswahl' : 'Bild';
  return (
    <Section title="Schlagworte" onMenu={(x, y) => setMenu({ x, y })}>
      <div className="info-row edit">
        <dt>
          <label htmlFor="info-keywords">Tags</label>
        </dt>
        <dd className="info-field">
          <textarea
            id="info-keywords"
            rows={3}
            value={text}
            placeholder="Komma oder Semikolon getrennt"
            title={tip}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey)) return;
              e.preventDefault();
              void info.replaceKeywords(text);
            }}
          />
        </dd>
      </div>
      <div className="info-buttons">
        <button
          type="button"
          className="info-button"
          title={tip}
          onClick={() => void info.modifyKeywords(text)}
        >
          Ändern
        </button>
        <button
          type="button"
          className="info-button"
          title={tip}
          onClick={() => void info.replaceKeywords(text)}
        >
          Ersetzen
        </button>
      </div>
      {menu && (
        <SectionMenu
          at={menu}
          label="Schlagworte"
          bottomRoom={125}
          onClose={closeMenu}
          entries={[
            { label: `Für ${noun} ändern`, run: () => void info.modifyKeywords(text) },
            { label: `Für ${noun} ersetzen`, run: () => void info.replaceKeywords(text) },
          ]}
        />
      )}
    </Section>
  );
});
