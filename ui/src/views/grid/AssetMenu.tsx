// The context menu of a catalogue asset in the grid: the entries whose work the back-end can do.
import { useEffect, useSyncExternalStore } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { fileManagerName, isMac, revealLabel, shortcutLabel } from '../../platform/texts';
import { openTargets } from '../../model/openWith';
import { assetSummary } from '../../model/assetSummary';
import { fileStem } from '../../model/assetNames';
import { mediaKind } from '../../model/mediaKinds';
import { AppEntries, ContextMenu, MenuItem, MenuSeparator, SubMenu } from './ContextMenu';
import type { AssetMenuActions } from '../../state/editing/assetMenu';

export interface AssetMenuProps {
  asset: AssetRecord;
  x: number;
  y: number;
  selection: ReadonlySet<number>;
  // The collection shown, handed to the opened application's results.
  collectionId: number | null;
  // Closes the menu and guards the spot under it against the next press.
  onClose: () => void;
  // Closes without the guard (a press outside, Escape).
  onDismiss: () => void;
  onInvertSelection: () => void;
  onCopyText: (text: string, notice: string) => void;
  actions: AssetMenuActions;
  onShowInFolder: (asset: AssetRecord) => void;
  onRefreshPreviews: (ids: number[]) => void;
  onFindNameVariants: (asset: AssetRecord) => void;
  onFindSimilar: (asset: AssetRecord) => void;
  edits: AssetMenuEdits;
  // Crop mode of the viewer, while the back end can save a crop.
  onTransform?: (asset: AssetRecord) => void;
  // Editor data of a video or audio file (with the selection it is part of), while the back end can
  // prepare it.
  onPrepareEditorData?: (ids: number[]) => void;
  // Normal and specular maps of the asset (with the selection it is part of).
  onTextureMaps: (asset: AssetRecord) => void;
}

// The entries that change the catalogue or the file: each names the asset and whether only it is meant.
export interface AssetMenuEdits {
  // Set while a concrete collection is shown.
  inCollection: boolean;
  rename: (asset: AssetRecord) => void;
  removeFromCollection: (asset: AssetRecord, onlyThis: boolean) => void;
  removeFromCatalog: (asset: AssetRecord, onlyThis: boolean) => void;
  trash: (asset: AssetRecord, onlyThis: boolean) => void;
  restore: (asset: AssetRecord) => void;
}

export function AssetMenu(p: AssetMenuProps) {
  return p.asset.is_trashed ? <TrashedAssetMenu {...p} /> : <CatalogAssetMenu {...p} />;
}

// An asset in the Trash goes back to its place, or is shown in the file manager's Trash.
function TrashedAssetMenu(p: AssetMenuProps) {
  const reveal = () => {
    p.onClose();
    void p.actions.revealTrashed(p.asset.id);
  };
  const restore = () => {
    p.onClose();
    p.edits.restore(p.asset);
  };
  return (
    <ContextMenu
      x={p.x}
      y={p.y}
      label="Medium"
      openLeft={p.x + 410 > window.innerWidth}
      onClose={p.onDismiss}
    >
      <MenuItem label="Zurücklegen" onSelect={restore} />
      <MenuItem label={`Im ${fileManagerName()} zeigen`} onSelect={reveal} />
    </ContextMenu>
  );
}

function CatalogAssetMenu(p: AssetMenuProps) {
  const { asset, actions } = p;
  const kind = mediaKind(asset.extension);
  const then = (action: () => void) => () => {
    p.onClose();
    action();
  };
  const apps = useSyncExternalStore(actions.installedApps.subscribe, actions.installedApps.get);
  useEffect(() => void actions.readInstalledApps(), [actions]);
  const targets = openTargets(asset.id, p.selection);
  // Every action closes the menu first; its notice or its error text goes to the status line.
  const run = (task: () => Promise<unknown>) => () => {
    p.onClose();
    void task();
  };
  const openWith = (app: string) => run(() => actions.openWith(targets, app, p.collectionId));
  const chooseApp = run(() => actions.chooseApp(targets, p.collectionId));
  return (
    <ContextMenu
      x={p.x}
      y={p.y}
      label="Medium"
      openLeft={p.x + 410 > window.innerWidth}
      onClose={p.onDismiss}
    >
      <MenuItem
        label="Auswahl umkehren"
        hint={shortcutLabel('⌘I')}
        onSelect={() => {
          p.onClose();
          p.onInvertSelection();
        }}
      />
      <MenuSeparator />
      <SubMenu label={targets.length > 1 ? `Öffnen mit (${targets.length} Dateien)` : 'Öffnen mit'}>
        <AppEntries apps={apps} onOpen={openWith} />
        <MenuSeparator />
        <MenuItem label="Andere App wählen…" onSelect={chooseApp} />
      </SubMenu>
      <SubMenu label="Teilen mit">
        <MenuItem label="E-Mail" onSelect={run(() => actions.shareByEmail(asset.id))} />
        <MenuItem
          label="WhatsApp"
          onSelect={() => {
            p.onClose();
            actions.askShare(asset);
          }}
        />
      </SubMenu>
      <MenuItem
        label="Kopieren"
        hint={shortcutLabel('⌘C')}
        onSelect={run(() => actions.copyFile(asset.id))}
      />
      <MenuItem label={revealLabel()} onSelect={run(() => actions.reveal(asset.id))} />
      <MenuItem label="Im Ordner zeigen" onSelect={then(() => p.onShowInFolder(asset))} />
      {kind !== 'audio' && (
        <MenuItem
          label="Vorschau aktualisieren"
          onSelect={then(() =>
            p.onRefreshPreviews(p.selection.has(asset.id) ? [...p.selection] : [asset.id]),
          )}
        />
      )}
      <MenuSeparator />
      <MenuItem
        label="Name kopieren"
        onSelect={() => p.onCopyText(fileStem(asset.filename), 'Name kopiert')}
      />
      <MenuItem
        label="Dateiname kopieren"
        onSelect={() => p.onCopyText(asset.filename, 'Dateiname kopiert')}
      />
      <MenuItem label="Pfad kopieren" onSelect={() => p.onCopyText(asset.path, 'Pfad kopiert')} />
      <MenuItem
        label="Alle Daten kopieren"
        onSelect={() => p.onCopyText(assetSummary(asset), 'Mediendaten kopiert')}
      />
      <MenuItem label="Umbenennen …" onSelect={then(() => p.edits.rename(asset))} />
      <MenuSeparator />
      <MenuItem label="Namensvarianten suchen" onSelect={then(() => p.onFindNameVariants(asset))} />
      {kind === 'image' && (
        <MenuItem label="Ähnliche Bilder finden" onSelect={then(() => p.onFindSimilar(asset))} />
      )}
      {kind === 'image' && p.onTransform && (
        <MenuItem
          label="Transformieren …"
          hint={shortcutLabel('⇧⌘A')}
          onSelect={then(() => p.onTransform?.(asset))}
        />
      )}
      {kind === 'image' && (
        <SubMenu label="Effekte">
          <MenuItem
            label="Textur-Maps: N5 · N10 · N20 + Specular"
            onSelect={then(() => p.onTextureMaps(asset))}
          />
        </SubMenu>
      )}
      {(kind === 'video' || kind === 'audio') && p.onPrepareEditorData && (
        <MenuItem
          label={kind === 'video' ? 'Video analysieren …' : 'Editor-Daten vorbereiten …'}
          onSelect={then(() =>
            p.onPrepareEditorData?.(p.selection.has(asset.id) ? [...p.selection] : [asset.id]),
          )}
        />
      )}
      <RemovalEntries {...p} />
    </ContextMenu>
  );
}

// German keyboards name the Delete key "Entf"; the Mac's Trash key is ⌘⌫.
const deleteHint = () => (isMac() ? 'Del' : 'Entf');
const trashHint = () => (isMac() ? '⌘⌫' : 'Strg+Entf');

// Taking the asset (or the selection it is part of) out of the collection, the catalogue or the disk.
function RemovalEntries(p: AssetMenuProps) {
  const { asset, edits } = p;
  const many = p.selection.has(asset.id) && p.selection.size > 1 ? p.selection.size : 0;
  const then = (action: () => void) => () => {
    p.onClose();
    action();
  };
  return (
    <>
      <MenuSeparator />
      {edits.inCollection && (
        <MenuItem
          label="Aus Sammlung entfernen"
          hint={deleteHint()}
          onSelect={then(() => edits.removeFromCollection(asset, false))}
        />
      )}
      <MenuItem
        label="Diese Datei aus Katalog entfernen"
        hint={deleteHint()}
        dimmed={edits.inCollection}
        onSelect={then(() => edits.removeFromCatalog(asset, true))}
      />
      {many > 0 && (
        <MenuItem
          label={`${many} ausgewählte Dateien aus Katalog entfernen …`}
          onSelect={then(() => edits.removeFromCatalog(asset, false))}
        />
      )}
      <MenuItem
        label="Diese Datei in Papierkorb legen …"
        hint={trashHint()}
        danger
        onSelect={then(() => edits.trash(asset, true))}
      />
      {many > 0 && (
        <MenuItem
          label={`${many} ausgewählte Dateien in Papierkorb legen …`}
          danger
          onSelect={then(() => edits.trash(asset, false))}
        />
      )}
    </>
  );
}
