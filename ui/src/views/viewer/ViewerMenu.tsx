// The viewer's context menu for its one asset.
import type { AssetRecord } from '../../platform/commands';
import { fileManagerName, isMac, revealLabel, shortcutLabel } from '../../platform/texts';
import { fileStem } from '../../model/assetNames';
import { assetSummary } from '../../model/assetSummary';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import { AppEntries, ContextMenu, MenuItem, MenuSeparator, SubMenu } from '../grid/ContextMenu';

// What the menu's entries do; each closes the menu first.
export interface ViewerMenuActions {
  apps: readonly string[];
  inCollection: boolean;
  editorData: boolean;
  copyText: (text: string, notice: string) => void;
  openWith: (app: string) => void;
  shareByEmail: () => void;
  shareByWhatsApp: () => void;
  copyFile: () => void;
  reveal: () => void;
  revealTrashed: () => void;
  restore: () => void;
  showInFolder: () => void;
  refreshPreview: () => void;
  findNameVariants: () => void;
  findSimilar: () => void;
  // Normal and specular maps of the picture.
  textureMaps: () => void;
  prepareEditorData: () => void;
  // Opens the cut editor for a video or audio file.
  editMedia: () => void;
  removeFromCollection: () => void;
  removeFromCatalog: () => void;
  iphoneDownload: () => void;
  iphoneDelete: () => void;
}

export function ViewerMenu({
  asset,
  x,
  y,
  actions: a,
  cropAvailable,
  snapshotBusy,
  snapshotHint,
  onClose,
  onSnapshot,
  onCrop,
  onTrash,
}: {
  asset: AssetRecord;
  x: number;
  y: number;
  actions: ViewerMenuActions;
  cropAvailable: boolean;
  snapshotBusy: boolean;
  snapshotHint: string;
  onClose: () => void;
  onSnapshot: () => void;
  onCrop: () => void;
  onRemove: () => void;
  onTrash: () => void;
}) {
  const kind = mediaKind(asset.extension);
  const then = (action: () => void) => () => {
    onClose();
    action();
  };
  // Kept 8 px inside the window.
  const px = Math.min(Math.max(8, x), window.innerWidth - 8);
  const py = Math.min(Math.max(8, y), window.innerHeight - 8);
  const common = { x: px, y: py, label: 'Medium', openLeft: px + 410 > window.innerWidth, onClose };
  if (isIPhonePath(asset.path))
    return (
      <ContextMenu {...common}>
        <MenuItem label="Medium laden …" onSelect={then(a.iphoneDownload)} />
        <MenuItem label="Medium löschen …" danger onSelect={then(a.iphoneDelete)} />
      </ContextMenu>
    );
  if (asset.is_trashed)
    return (
      <ContextMenu {...common}>
        <MenuItem label="Zurücklegen" onSelect={then(a.restore)} />
        <MenuItem label={`Im ${fileManagerName()} zeigen`} onSelect={then(a.revealTrashed)} />
      </ContextMenu>
    );
  const copy = (text: string, notice: string) => then(() => a.copyText(text, notice));
  return (
    <ContextMenu {...common}>
      <SubMenu label="Öffnen mit">
        <AppEntries apps={a.apps} onOpen={(app) => then(() => a.openWith(app))} />
      </SubMenu>
      <SubMenu label="Teilen mit">
        <MenuItem label="E-Mail" onSelect={then(a.shareByEmail)} />
        <MenuItem label="WhatsApp" onSelect={then(a.shareByWhatsApp)} />
      </SubMenu>
      <MenuItem label="Medium kopieren" onSelect={then(a.copyFile)} />
      <MenuItem label={revealLabel()} onSelect={then(a.reveal)} />
      <MenuItem label="Im Ordner zeigen" onSelect={then(a.showInFolder)} />
      {kind !== 'audio' && <MenuItem label="Vorschau aktualisieren" onSelect={then(a.refreshPreview)} />}
      {kind === 'video' && (
        <MenuItem
          label={snapshotBusy ? 'Snapshot wird gespeichert …' : 'Snapshot aus Video speichern'}
          hint={snapshotHint}
          onSelect={onSnapshot}
        />
      )}
      <MenuSeparator />
      <MenuItem label="Name kopieren" onSelect={copy(fileStem(asset.filename), 'Name kopiert')} />
      <MenuItem label="Dateiname kopieren" onSelect={copy(asset.filename, 'Dateiname kopiert')} />
      <MenuItem label="Pfad kopieren" onSelect={copy(asset.path, 'Pfad kopiert')} />
      <MenuItem label="Alle Daten kopieren" onSelect={copy(assetSummary(asset), 'Mediendaten kopiert')} />
      <MenuItem label="Namensvarianten suchen" onSelect={then(a.findNameVariants)} />
      {kind === 'image' && <MenuItem label="Ähnliche Bilder finden" onSelect={then(a.findSimilar)} />}
      {kind === 'image' && (
        <SubMenu label="Effekte">
          <MenuItem label="Textur-Maps: N5 · N10 · N20 + Specular" onSelect={then(a.textureMaps)} />
        </SubMenu>
      )}
      {kind === 'image' && cropAvailable && (
        <MenuItem label="Transformieren …" hint={shortcutLabel('⇧⌘A')} onSelect={then(onCrop)} />
      )}
      {(kind === 'video' || kind === 'audio') && (
        <MenuItem
          label={kind === 'video' ? 'Video bearbeiten …' : 'Audio schneiden …'}
          hint={shortcutLabel('⇧⌘A')}
          onSelect={then(a.editMedia)}
        />
      )}
      {kind !== 'image' && a.editorData && (
        <MenuItem
          label={kind === 'video' ? 'Video analysieren …' : 'Editor-Daten vorbereiten …'}
          onSelect={then(a.prepareEditorData)}
        />
      )}
      <MenuSeparator />
      {a.inCollection && (
        <MenuItem
          label="Aus Sammlung entfernen"
          hint={isMac() ? 'Del' : 'Entf'}
          onSelect={then(a.removeFromCollection)}
        />
      )}
      <MenuItem
        label="Aus Katalog entfernen"
        hint={a.inCollection ? undefined : isMac() ? 'Del' : 'Entf'}
        onSelect={then(a.removeFromCatalog)}
      />
      <MenuItem
        label="Datei in Papierkorb legen …"
        hint={isMac() ? '⌘⌫' : 'Strg+Entf'}
        danger
        onSelect={then(onTrash)}
      />
    </ContextMenu>
  );
}
