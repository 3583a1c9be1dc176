// The full-screen window's context menu for its one asset. Entries that need the main window's state
// hand the asset back to it by name (`onAction`); the rest run here.
import type { AssetRecord } from '../../platform/commands';
import { primaryModifierLabel, revealLabel, shortcutLabel } from '../../platform/texts';
import { mediaKind } from '../../model/mediaKinds';
import { AppEntries, ContextMenu, MenuItem, MenuSeparator, SubMenu } from '../grid/ContextMenu';

export interface FullMenuActions {
  apps: readonly string[];
  removeFromCollection: boolean;
  snapshotBusy: boolean;
  caps: { normalMaps: boolean; specularMap: boolean };
  openWith: (app: string) => void;
  share: (destination: 'email' | 'whatsapp') => void;
  prepareEditorData: () => void;
  copyFile: () => void;
  reveal: () => void;
  showInFolder: () => void;
  refreshPreview: () => void;
  snapshot: () => void;
  action: (name: string) => void;
  crop: () => void;
  normalMaps: () => void;
  specularMap: () => void;
  close: () => void;
  // Out of the collection when there is one to leave, else out of the catalogue.
  remove: () => void;
  removeFromCatalog: () => void;
  askTrash: () => void;
  restore: () => void;
}

export function FullMenu({
  asset,
  x,
  y,
  a,
  onClose,
}: {
  asset: AssetRecord;
  x: number;
  y: number;
  a: FullMenuActions;
  onClose: () => void;
}) {
  const kind = mediaKind(asset.extension);
  const then = (action: () => void) => () => {
    onClose();
    action();
  };
  const common = { x, y, label: 'Medium', openLeft: x + 460 > window.innerWidth, onClose };
  if (asset.is_trashed)
    return (
      <ContextMenu {...common}>
        <MenuItem label="Zurücklegen" onSelect={then(a.restore)} />
        <MenuItem label={revealLabel()} onSelect={then(a.reveal)} />
      </ContextMenu>
    );
  const act = (name: string) => then(() => a.action(name));
  const hintA = shortcutLabel('⇧⌘A');
  return (
    <ContextMenu {...common}>
      <SubMenu label="Öffnen mit">
        <AppEntries apps={a.apps} onOpen={(app) => then(() => a.openWith(app))} />
      </SubMenu>
      <SubMenu label="Teilen mit">
        <MenuItem label="E-Mail" onSelect={then(() => a.share('email'))} />
        <MenuItem label="WhatsApp" onSelect={then(() => a.share('whatsapp'))} />
      </SubMenu>
      {kind !== 'image' && (
        <MenuItem
          label={kind === 'video' ? 'Video analysieren …' : 'Editor-Daten vorbereiten …'}
          onSelect={then(a.prepareEditorData)}
        />
      )}
      <MenuItem label="Medium kopieren" onSelect={then(a.copyFile)} />
      <MenuItem label={revealLabel()} onSelect={then(a.reveal)} />
      <MenuItem label="Im Ordner zeigen" onSelect={then(a.showInFolder)} />
      {kind !== 'audio' && <MenuItem label="Vorschau aktualisieren" onSelect={then(a.refreshPreview)} />}
      {kind === 'video' && (
        <MenuItem
          label={a.snapshotBusy ? 'Snapshot wird gespeichert …' : 'Snapshot aus Video speichern'}
          hint={shortcutLabel('⌘X')}
          onSelect={a.snapshot}
        />
      )}
      <MenuSeparator />
      <MenuItem label="Name kopieren" onSelect={act('copy-stem')} />
      <MenuItem label="Dateiname kopieren" onSelect={act('copy-filename')} />
      <MenuItem label="Pfad kopieren" onSelect={act('copy-path')} />
      <MenuItem label="Alle Daten kopieren" onSelect={act('copy-all')} />
      <MenuItem label="Namensvarianten suchen" onSelect={act('find-name-variants')} />
      {kind !== 'image' && (
        <MenuItem
          label={kind === 'video' ? 'Video bearbeiten …' : 'Audio schneiden …'}
          hint={hintA}
          onSelect={then(a.crop)}
        />
      )}
      {kind === 'image' && <MenuItem label="Ähnliche Bilder finden" onSelect={act('find-similar')} />}
      {kind === 'image' && <MenuItem label="Ausschnitt …" hint={hintA} onSelect={then(a.crop)} />}
      {kind === 'image' && a.caps.normalMaps && (
        <MenuItem label="Normal Maps N5 · N10 · N20" onSelect={then(a.normalMaps)} />
      )}
      {kind === 'image' && a.caps.specularMap && (
        <MenuItem label="Specular Map" onSelect={then(a.specularMap)} />
      )}
      <MenuSeparator />
      <MenuItem label="Vollfenster verlassen" hint="Esc / F / ↓" onSelect={then(a.close)} />
      {a.removeFromCollection && (
        <MenuItem label="Aus Sammlung entfernen" hint="Del" onSelect={then(a.remove)} />
      )}
      <MenuItem
        label="Aus Katalog entfernen"
        hint="Del"
        dimmed={a.removeFromCollection}
        onSelect={then(a.removeFromCatalog)}
      />
      <MenuItem
        label="Datei in Papierkorb legen …"
        hint={`${primaryModifierLabel()}⌫`}
        danger
        onSelect={then(a.askTrash)}
      />
    </ContextMenu>
  );
}
