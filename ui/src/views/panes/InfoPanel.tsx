// The "Info" tab: every detail of the focused asset in titled sections. A click on a value copies it,
// hovering shows it whole, and the copy key copies the last value pointed at (or the path).
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { isPrimaryModifier } from '../../platform/texts';
import { assetSummary, audioRate } from '../../model/assetSummary';
import { errorText } from '../../model/errors';
import { formatBytes, formatCount, formatVideoDuration, parentFolder } from '../../model/format';
import { mediaKind } from '../../model/mediaKinds';
import { tooltipPosition } from '../../model/placeSearch';
import type { MainWindow } from '../../state/mainWindow';
import { isMarking } from '../../state/editing/panoramaMarking';
import { copyText } from '../main/clipboard';
import { useSelection, useStore, useStorePart } from '../main/useStore';
import { InfoAddress } from './InfoAddress';
import { InfoRow, Section, type RowHost } from './infoRows';
import {
  AiSection,
  AnalysisSection,
  AudioTagsSection,
  CameraSection,
  DateSection,
  KeywordsSection,
} from './InfoSections';
import { LyricsDialog } from './LyricsDialog';

const tooltipDelayMs = 180;
const twoDecimals = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 2 });
const oneDecimal = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

interface Tooltip {
  label: string;
  value: string;
  left: number;
  top: number;
}

function useRowHost(w: MainWindow, path: string | null) {
  const last = useRef<string | null>(null);
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shownFor = useRef<string | null>(null);
  // Another file: the last value and a tooltip belong to the one before.
  useEffect(() => {
    last.current = path;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    shownFor.current = null;
    setTooltip(null);
  }, [path]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(
    (value: string) => copyText(value).catch((error) => w.status.show(errorText(error), 'error')),
    [w],
  );
  // One host for the panel's life, so that a row whose value stays is not drawn again.
  const host = useMemo<RowHost>(
    () => ({
      activate: (value) => (last.current = value),
      hover(label, value, pointer) {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
        if (!pointer) {
          shownFor.current = null;
          setTooltip(null);
          return;
        }
        const place = { label, value, ...tooltipPosition(pointer, window.innerWidth) };
        // Once shown it follows the pointer; it appears only after the pointer rested a moment.
        if (shownFor.current === label) setTooltip(place);
        else
          timer.current = setTimeout(() => {
            shownFor.current = label;
            setTooltip(place);
          }, tooltipDelayMs);
      },
      copy: (value) => void copy(value),
    }),
    [copy],
  );
  return { host, tooltip, last, copy };
}

// The copy key of the panel: outside text fields and the grid, with nothing marked on the page.
function useCopyKey(
  last: React.RefObject<string | null>,
  copy: (v: string) => Promise<void>,
  path: string | null,
) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || !isPrimaryModifier(e) || e.key.toLowerCase() !== 'c') return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      if (t instanceof Element && t.closest('.asset-grid')) return;
      if ((window.getSelection()?.toString() ?? '') !== '') return;
      const value = last.current ?? path;
      if (!value) return;
      e.preventDefault();
      e.stopPropagation();
      void copy(value);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [last, copy, path]);
}

// Drawn again only for another record (or a change of the panel's own state), not for every render of
// the pane around it.
export const InfoPanel = memo(function InfoPanel({ w, asset }: { w: MainWindow; asset: AssetRecord | null }) {
  const s = useStore(w.info.state);
  const selection = useSelection(w);
  const { savedPlaces } = useStore(w.catalog.state);
  const [lyricsOpen, setLyricsOpen] = useState(false);
  const openLyrics = useCallback(() => setLyricsOpen(true), []);
  const selectedIds = useMemo(() => [...selection], [selection]);
  const savedNames = useMemo(() => savedPlaces.map((p) => p.name), [savedPlaces]);
  useEffect(() => w.info.attach(), [w]);
  useEffect(() => w.info.show(asset), [w, asset]);
  // After an address save the panel shows the record read back until the grid reads it again.
  const shown = s.asset && asset && s.asset.id === asset.id ? s.asset : asset;
  const { host, tooltip, last, copy } = useRowHost(w, shown?.path ?? null);
  const marking = useStorePart(w.panorama.state, isMarking);
  const toggleMarking = useCallback(() => void w.panorama.toggle(shown), [w, shown]);
  useCopyKey(last, copy, shown?.path ?? null);

  if (!shown) {
    return (
      <div className="info-panel empty">
        {selection.size > 0 ? (
          <>
            <strong>{formatCount(selection.size)} Dateien ausgewählt</strong>
            <p>Wähle eine Datei im Grid an, um Detailinformationen zu sehen.</p>
          </>
        ) : (
          <>
            <strong>Keine Datei fokussiert</strong>
            <p>Klicke eine Datei im Grid an oder bewege den Fokus mit den Pfeiltasten.</p>
          </>
        )}
      </div>
    );
  }

  const a = shown;
  const kind = mediaKind(a.extension);
  const details = s.details.assetId === a.id ? s.details : null;
  const selected = selection.size;
  const targetText = selected > 1 ? `${formatCount(selected)} ausgewählte Dateien` : 'Fokus-Datei';
  const tip = `Speichert für ${targetText}`;
  const audio = details?.audio ?? undefined;
  const rate = audioRate(audio);
  const crop = [a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation].some((v) => v !== null);
  const video = details?.video;

  return (
    <div className="info-panel" aria-label="Info">
      <p className="info-target">{targetText}</p>
      <button type="button" className="info-button wide" onClick={() => void copy(assetSummary(a, audio))}>
        Alle Daten kopieren
      </button>
      <Section title="Datei">
        <InfoRow host={host} label="Name" value={a.filename} />
        <InfoRow host={host} label="Ordner" value={parentFolder(a.path)} />
        <InfoRow host={host} label="Pfad" value={a.path} />
        <InfoRow host={host} label="Größe" value={formatBytes(a.file_size)} />
        {kind === 'video' && (
          <>
            <InfoRow host={host} label="Laufzeit" value={formatVideoDuration(video?.duration_seconds)} />
            <InfoRow
              host={host}
              label="Codec"
              value={[video?.container, video?.codec].filter(Boolean).join(' • ')}
            />
          </>
        )}
        {kind !== 'audio' && (
          <InfoRow
            host={host}
            label="Pixel"
            value={a.width && a.height ? `${a.width} × ${a.height}` : null}
          />
        )}
        {kind === 'audio' && (
          <>
            <InfoRow host={host} label="Laufzeit" value={a.audio_duration} />
            <InfoRow
              host={host}
              label="Format"
              value={[audio?.format, audio?.codec].filter(Boolean).join(' · ')}
            />
            <InfoRow host={host} label="Rate" value={rate} />
            {details?.textTrack && (
              <InfoRow
                host={host}
                label="Textspur"
                value="Vorhanden"
                title="Liedtext öffnen"
                onOpen={openLyrics}
              />
            )}
          </>
        )}
      </Section>
      {kind !== 'audio' && crop && (
        <Section title="Ausschnitt">
          <InfoRow host={host} label="Zoomfaktor" value={num(a.crop_zoom)} />
          <InfoRow host={host} label="Offset X" value={num(a.crop_offset_x)} />
          <InfoRow host={host} label="Offset Y" value={num(a.crop_offset_y)} />
          <InfoRow
            host={host}
            label="Drehung"
            value={a.crop_rotation === null ? null : `${oneDecimal.format(a.crop_rotation)}°`}
          />
        </Section>
      )}
      {kind !== 'audio' && <DateSection asset={a} info={w.info} host={host} tip={tip} />}
      {kind === 'audio' ? (
        <AudioTagsSection asset={a} info={w.info} selected={selected} tip={tip} />
      ) : (
        <CameraSection asset={a} host={host} />
      )}
      {kind !== 'audio' && (
        <InfoAddress
          asset={a}
          info={w.info}
          s={s}
          host={host}
          targetText={targetText}
          selectedIds={selectedIds}
          savedNames={savedNames}
        />
      )}
      {kind === 'audio' && <AnalysisSection analysis={details?.analysis ?? null} host={host} />}
      {kind !== 'audio' && <AiSection asset={a} marking={marking} onToggleMarking={toggleMarking} />}
      {kind !== 'audio' && <KeywordsSection asset={a} info={w.info} selected={selected} tip={tip} />}
      <Section title="Bewertung">
        <InfoRow host={host} label="Sterne" value={'★'.repeat(Math.max(0, a.rating ?? 0))} />
      </Section>
      {tooltip && !lyricsOpen && (
        <div className="info-tooltip" role="tooltip" style={{ left: tooltip.left, top: tooltip.top }}>
          <strong>{tooltip.label}</strong>
          <span>{tooltip.value}</span>
        </div>
      )}
      {lyricsOpen && details?.textTrack && (
        <LyricsDialog
          text={details.textTrack}
          onClose={() => setLyricsOpen(false)}
          onCopy={(t) => void copy(t)}
        />
      )}
    </div>
  );
});

const num = (v: number | null) => (v === null ? null : twoDecimals.format(v));
