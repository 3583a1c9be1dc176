// A number field's text that sends only finite numbers; what it shows follows the stored value
// whenever that changes, and leaving the field shows the stored value again (so a refused or
// ignored entry comes back as what is kept). `onValue` answers false for a number it did not take,
// which then stays typed until the field is left.
import { useState, type ChangeEvent } from 'react';

export function useNumberInput(value: number, onValue: (n: number) => boolean | void) {
  const [text, setText] = useState(String(value));
  const [shownValue, setShownValue] = useState(value);
  if (shownValue !== value) {
    setShownValue(value);
    setText(String(value));
  }
  return {
    value: text,
    onChange: (e: ChangeEvent<HTMLInputElement>) => {
      setText(e.target.value);
      const n = e.target.valueAsNumber;
      if (e.target.value.trim() === '' || !Number.isFinite(n)) return;
      if (onValue(n) !== false) setShownValue(n);
    },
    onBlur: () => setText(String(value)),
  };
}
