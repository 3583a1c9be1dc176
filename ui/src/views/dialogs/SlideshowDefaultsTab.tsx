// The preferences' tab of the slideshow defaults: the seven numbers a collection's show starts with.
import { useEffect } from 'react';
import { defaultNumberFields, type DefaultNumberKey } from '../../model/slideshow';
import type { SlideshowDefaults } from '../../state/editors/slideshowDefaults';
import { useNumberInput } from '../editors/slideshow/numberInput';
import { useStore } from '../main/useStore';

const labels: Record<DefaultNumberKey, { label: string; hint: string }> = {
  standzeit: { label: 'Standzeit', hint: 'Millisekunden je Bild' },
  blendendauer: { label: 'Überblendung', hint: 'Millisekunden zwischen zwei Bildern' },
  startbild: { label: 'Startbild', hint: 'Millisekunden vor der ersten Bewegung' },
  blendzeit: { label: 'Endblende', hint: 'Millisekunden am Ende der Show' },
  scale_start: { label: 'Zoom Start', hint: 'Vergrößerung zu Beginn eines Bildes' },
  scale_ende: { label: 'Zoom Ende', hint: 'Vergrößerung am Ende eines Bildes' },
  bewegung: { label: 'Stärke', hint: 'Seitliche Bewegung, 0 bis 1' },
};

function DefaultField({
  field,
  value,
  onValue,
}: {
  field: (typeof defaultNumberFields)[number];
  value: number;
  onValue: (n: number) => boolean;
}) {
  const input = useNumberInput(value, onValue);
  const { label, hint } = labels[field.key];
  return (
    <label className="preferences-row">
      <span className="preferences-row-text">
        <strong>{label}</strong>
        <small>{hint}</small>
      </span>
      <input type="number" step={field.step} min={field.min} max={field.max} {...input} />
    </label>
  );
}

export function SlideshowDefaultsTab({ defaults }: { defaults: SlideshowDefaults }) {
  const values = useStore(defaults.state);
  // Read again each time the tab shows, so it shows what is stored now.
  useEffect(() => defaults.reread(), [defaults]);
  return (
    <div className="preferences-defaults" role="tabpanel" aria-label="Diaschau">
      <p className="preferences-note">Diese Werte gelten beim ersten Öffnen einer Sammlung als Diaschau.</p>
      {defaultNumberFields.map((field) => (
        <DefaultField
          key={field.key}
          field={field}
          value={values[field.key]}
          onValue={(n) => defaults.setNumber(field.key, n)}
        />
      ))}
    </div>
  );
}
