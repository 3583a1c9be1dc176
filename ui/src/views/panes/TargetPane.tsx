// The right column: its tabs and what the chosen one shows.
import type { ReactNode } from 'react';
import type { MainWindow } from '../../state/mainWindow';
import type { TargetMode } from '../../state/window/targetPane';
import { useWindowFocusedAsset } from '../main/focusedAsset';
import { useStore } from '../main/useStore';
import { InfoPanel } from './InfoPanel';

// Reads the focused asset on its own, so that a new record draws only this pane.
function FocusedInfo({ w }: { w: MainWindow }) {
  return <InfoPanel w={w} asset={useWindowFocusedAsset(w)} />;
}

export function TargetPane({
  w,
  activeCollectionId,
  collections,
}: {
  w: MainWindow;
  // The collection the slideshow editor would open; none while no collection is active.
  activeCollectionId: number | null;
  collections: ReactNode;
}) {
  const { mode } = useStore(w.targetPane.state);
  const tab = (m: TargetMode, label: string, extra: { disabled?: boolean; title?: string } = {}) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === m}
      className={mode === m ? 'active' : ''}
      disabled={extra.disabled}
      title={extra.title}
      onClick={() => w.targetPane.setMode(m)}
    >
      {label}
    </button>
  );
  const noCollection = activeCollectionId === null;
  return (
    <aside className="sidebar target-pane" aria-label="Ziele">
      <div className="target-tabs three" role="tablist">
        {tab('collections', 'Sammlungen')}
        {tab('info', 'Info')}
        {tab('slideshow', 'Diaschau-Editor', {
          disabled: noCollection,
          title: noCollection
            ? 'Bitte zuerst eine Sammlung auswählen'
            : 'Diaschau-Editor für aktive Sammlung (E)',
        })}
      </div>
      <div className="target-content" role="tabpanel">
        {mode === 'info' ? <FocusedInfo w={w} /> : collections}
      </div>
    </aside>
  );
}
