// The overlay while maps are made: three dots stepping every 260 ms and what is being made.
import { useEffect, useState } from 'react';
import { generationText, type GenerationLabel } from '../../model/textureMaps';

export const generationStepMs = 260;

export function GenerationOverlay({ what }: { what: GenerationLabel }) {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setStep((s) => (s + 1) % 3), generationStepMs);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="rotation-overlay" role="status" aria-live="polite" aria-label={what.spoken}>
      <div className="rotation-pill generation-pill">
        <span className="generation-dots" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <i key={i} className={i === step ? 'on' : undefined} />
          ))}
        </span>
        <span>{generationText(what)}</span>
      </div>
    </div>
  );
}
