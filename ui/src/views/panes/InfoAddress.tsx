// The "Ort" section of the info panel: place names, coordinates and the editable address with its
// place search.
import { memo, useCallback, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { shortcutLabel } from '../../platform/texts';
import { formatCoordinates } from '../../model/format';
import type { InfoPanel, InfoState } from '../../state/catalogue/infoPanel';
import { InfoRow, Section, SectionMenu, type RowHost } from './infoRows';
import { PlaceSearch } from './PlaceSearch';

export const InfoAddress = memo(function InfoAddress({
  asset,
  info,
  s,
  host,
  targetText,
  selectedIds,
  savedNames,
}: {
  asset: AssetRecord;
  info: InfoPanel;
  s: InfoState;
  host: RowHost;
  targetText: string;
  selectedIds: readonly number[];
  savedNames: readonly string[];
}) {
  const field = useRef<HTMLTextAreaElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const located = asset.gps_latitude !== null && asset.gps_longitude !== null;
  const coordinates = formatCoordinates(asset.gps_latitude, asset.gps_longitude);
  const known = asset.location_name || asset.gps_area || '';
  const saveIfDirty = () => {
    if (s.edit?.dirty && s.edit.assetId === asset.id) void info.saveAddress(s.addressText, [asset.id]);
  };
  return (
    <Section title="Ort" onMenu={(x, y) => setMenu({ x, y })}>
      <InfoRow host={host} label="Ort" value={asset.location_name} />
      <InfoRow host={host} label="EXIF-Ort" value={asset.gps_area} />
      <InfoRow
        host={host}
        label="Koordinaten"
        value={located ? coordinates : null}
        focusable={located}
        title="In Google Maps öffnen"
        hoverText={`${coordinates} - Klick öffnet Google Maps`}
        onOpen={() => info.openMap(asset)}
      />
      <div className="info-row edit address">
        <dt>
          <label htmlFor="info-address">Adresse</label>
        </dt>
        <dd className="info-field">
          <textarea
            id="info-address"
            ref={field}
            rows={4}
            value={s.addressText}
            placeholder="Adresse oder Ort eingeben"
            title={shortcutLabel(
              'Adresse bearbeiten oder Ort suchen. Eingabe sucht, ⌘Eingabe speichert den Text.',
            )}
            disabled={s.saving}
            aria-expanded={s.search.open}
            onFocus={info.openSearch}
            onChange={(e) => info.typeAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' || (e.key === 'Tab' && e.shiftKey)) {
                if (e.key === 'Escape') e.preventDefault();
                info.closeSearch();
              } else if (e.key === 'ArrowDown' && s.search.open) {
                const first = document.querySelector<HTMLButtonElement>('.place-search .place-result');
                if (!first) return;
                e.preventDefault();
                first.focus();
              } else if (e.key === 'Enter') {
                e.preventDefault();
                if (s.addressText.trim() === '' || e.ctrlKey || e.metaKey)
                  void info.saveAddress(s.addressText);
                else void info.search(s.addressText);
              }
            }}
            onBlur={(e) => {
              const to = e.relatedTarget as Node | null;
              if (to && document.querySelector('.place-search')?.contains(to)) return;
              saveIfDirty();
            }}
          />
        </dd>
      </div>
      {selectedIds.length > 1 && (
        <button
          type="button"
          className="info-button wide"
          title={`Speichert für ${targetText}`}
          disabled={s.saving}
          onClick={() => void info.saveAddress(s.addressText, selectedIds)}
        >
          Auf Auswahl übertragen
        </button>
      )}
      {s.saving && <p className="info-note">Wird gespeichert …</p>}
      {s.saveError && (
        <p className="info-error" role="alert">
          {s.saveError}
        </p>
      )}
      {s.search.open && (
        <PlaceSearch
          field={field}
          query={s.addressText}
          search={s.search}
          savedNames={savedNames}
          onSearch={() => void info.search(s.addressText)}
          onChoose={(text) => {
            field.current?.focus();
            void info.saveAddress(text);
          }}
          onClose={info.closeSearch}
        />
      )}
      {menu && (
        <SectionMenu
          at={menu}
          label="Ort"
          bottomRoom={100}
          onClose={closeMenu}
          entries={[
            {
              label: 'Ort in Adresse übernehmen',
              disabled: known === '',
              run: () => void info.saveAddress(known),
            },
          ]}
        />
      )}
    </Section>
  );
});
