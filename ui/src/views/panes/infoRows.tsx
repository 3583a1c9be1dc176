// The pieces every section of the info panel is made of: a titled section, a read-only row that copies
// its value on a click and shows it in a tooltip, and an editable row.
import { memo, useCallback, useEffect, useState, type ReactNode, type SetStateAction } from 'react';
import { ContextMenu, MenuItem } from '../grid/ContextMenu';

export const empty = '—';

// What the rows tell the panel: a value became the last activated one, the pointer hovers a row (or
// left it), a value is to be copied.
export interface RowHost {
  activate(value: string): void;
  hover(label: string, value: string, pointer: { x: number; y: number } | null): void;
  copy(value: string): void;
}

export function Section({
  title,
  children,
  onMenu,
}: {
  title: string;
  children: ReactNode;
  onMenu?: (x: number, y: number) => void;
}) {
  return (
    <section
      className="info-section"
      aria-label={title}
      onContextMenu={
        onMenu &&
        ((e) => {
          e.preventDefault();
          onMenu(e.clientX, e.clientY);
        })
      }
    >
      <h3>{title}</h3>
      <dl>{children}</dl>
    </section>
  );
}

export const InfoRow = memo(function InfoRow({
  host,
  label,
  value,
  multiline = false,
  title,
  hoverText,
  onOpen,
  focusable = true,
}: {
  host: RowHost;
  label: string;
  value: string | null | undefined;
  multiline?: boolean;
  title?: string;
  // The tooltip's text when it differs from the value.
  hoverText?: string;
  // A click (or Enter, Space) does this instead of copying.
  onOpen?: () => void;
  focusable?: boolean;
}) {
  const shown = value === null || value === undefined || value === '' ? empty : value;
  const live = focusable && shown !== empty;
  const act = () => {
    if (onOpen) onOpen();
    else if (shown !== empty) host.copy(shown);
  };
  return (
    <div className="info-row">
      <dt>{label}</dt>
      <dd
        className={`info-value${multiline ? ' multiline' : ''}${live ? ' live' : ''}`}
        tabIndex={live ? 0 : undefined}
        title={title}
        data-label={label}
        onFocus={() => live && host.activate(shown)}
        onPointerEnter={(e) => {
          if (!live) return;
          host.activate(shown);
          host.hover(label, hoverText ?? shown, { x: e.clientX, y: e.clientY });
        }}
        onPointerMove={(e) => live && host.hover(label, hoverText ?? shown, { x: e.clientX, y: e.clientY })}
        onPointerLeave={() => host.hover(label, shown, null)}
        onClick={() => live && act()}
        onKeyDown={(e) => {
          if (!live || !onOpen || (e.key !== 'Enter' && e.key !== ' ')) return;
          e.preventDefault();
          onOpen();
        }}
      >
        {shown}
      </dd>
    </div>
  );
});

// What is typed into a section's fields: the stored value again whenever `key` names another record or
// another stored value. The fields stay the same elements from one asset to the next.
export function useTypedText<T>(stored: T, key: string): [T, (update: SetStateAction<T>) => void] {
  const [held, setHeld] = useState({ key, text: stored });
  const current = held.key === key ? held : { key, text: stored };
  if (current !== held) setHeld(current);
  const setText = useCallback(
    (update: SetStateAction<T>) =>
      setHeld((h) => ({
        key: h.key,
        text: typeof update === 'function' ? (update as (t: T) => T)(h.text) : update,
      })),
    [],
  );
  return [current.text, setText];
}

// A one-line field that saves on Enter, and on leaving it when the text differs from the stored value.
export function EditRow({
  label,
  value,
  stored,
  placeholder,
  title,
  onChange,
  onSave,
}: {
  label: string;
  value: string;
  stored: string;
  placeholder?: string;
  title: string;
  onChange: (text: string) => void;
  onSave: (text: string) => void;
}) {
  return (
    <div className="info-row edit">
      <dt>
        <label>
          {label}
          <input
            type="text"
            value={value}
            placeholder={placeholder}
            title={title}
            aria-label={label}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              onSave(value);
            }}
            onBlur={() => value !== stored && onSave(value)}
          />
        </label>
      </dt>
    </div>
  );
}

export interface MenuEntry {
  label: string;
  disabled?: boolean;
  run: () => void;
}

// A section's right-click menu: its corner kept 238 px from the right edge and `bottomRoom` px from the
// bottom; any key or choice closes it (a press outside closes every context menu).
export function SectionMenu({
  at,
  label,
  bottomRoom,
  entries,
  onClose,
}: {
  at: { x: number; y: number };
  label: string;
  bottomRoom: number;
  entries: MenuEntry[];
  onClose: () => void;
}) {
  useEffect(() => {
    window.addEventListener('keydown', onClose, { capture: true });
    return () => window.removeEventListener('keydown', onClose, { capture: true });
  }, [onClose]);
  return (
    <ContextMenu
      x={Math.min(at.x, window.innerWidth - 238)}
      y={Math.min(at.y, window.innerHeight - bottomRoom)}
      label={label}
      onClose={onClose}
    >
      {entries.map((e) => (
        <MenuItem
          key={e.label}
          label={e.label}
          disabled={e.disabled}
          onSelect={() => {
            onClose();
            e.run();
          }}
        />
      ))}
    </ContextMenu>
  );
}
