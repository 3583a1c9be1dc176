// The context menu of a catalogue asset in the grid: the entries whose work the back-end can do.
import { useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { useApi } from '../../platform/context';
import { readOpenWithApps, writeOpenWithApps } from '../../platform/storage';
import { fileManagerName, revealLabel, shortcutLabel } from '../../platform/texts';
import { appDisplayName, openTargets, withApp } from '../../model/openWith';
import { assetSummary } from '../../model/assetSummary';
import { fileStem } from '../../model/assetNames';
import { mediaKind } from '../../model/mediaKinds';
import { ContextMenu, MenuItem, MenuSeparator, SubMenu } from './ContextMenu';
import { ShareDialog } from './ShareDialog';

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
  onStatus: (text: string) => void;
  onShareWhatsApp: (asset: AssetRecord) => void;
  onShowInFolder: (asset: AssetRecord) => void;
  onRefreshPreviews: (ids: number[]) => void;
  onFindNameVariants: (asset: AssetRecord) => void;
  onFindSimilar: (asset: AssetRecord) => void;
}

export function AssetMenu(p: AssetMenuProps) {
  return p.asset.is_trashed ? <TrashedAssetMenu {...p} /> : <CatalogAssetMenu {...p} />;
}

// An asset in the Trash can only be found in the file manager; putting it back is not offered yet.
function TrashedAssetMenu(p: AssetMenuProps) {
  const api = useApi();
  const reveal = () => {
    p.onClose();
    api.revealAssetInFinder(p.asset.id).then(
      () => p.onStatus(`Im ${fileManagerName()} gezeigt`),
      (error) => p.onStatus(errorText(error)),
    );
  };
  return (
    <ContextMenu
      x={p.x}
      y={p.y}
      label="Medium"
      openLeft={p.x + 410 > window.innerWidth}
      onClose={p.onDismiss}
    >
      <MenuItem label={`Im ${fileManagerName()} zeigen`} onSelect={reveal} />
    </ContextMenu>
  );
}

function CatalogAssetMenu(p: AssetMenuProps) {
  const api = useApi();
  const { asset } = p;
  const kind = mediaKind(asset.extension);
  const then = (action: () => void) => () => {
    p.onClose();
    action();
  };
  const [apps] = useState(readOpenWithApps);
  const targets = openTargets(asset.id, p.selection);
  // Every action closes the menu first; its notice or its error text goes to the status line.
  const run = (task: () => Promise<unknown>, notice: string) => () => {
    p.onClose();
    task().then(
      () => p.onStatus(notice),
      (error) => p.onStatus(errorText(error)),
    );
  };
  const openWith = (app: string) =>
    run(() => api.openAssetsWith(targets, app, p.collectionId), `Geöffnet mit ${appDisplayName(app)}`);
  const chooseApp = () => {
    p.onClose();
    api
      .chooseOpenWithApp()
      .then((chosen) => {
        if (typeof chosen !== 'string' || chosen === '') return;
        writeOpenWithApps(withApp(readOpenWithApps(), chosen));
        return api
          .openAssetsWith(targets, chosen, p.collectionId)
          .then(() => p.onStatus(`Geöffnet mit ${appDisplayName(chosen)}`));
      })
      .catch((error) => p.onStatus(errorText(error)));
  };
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
        {apps.length === 0 ? (
          <MenuItem label="Keine Apps in Voreinstellungen" disabled onSelect={() => undefined} />
        ) : (
          apps.map((app) => <MenuItem key={app} label={appDisplayName(app)} onSelect={openWith(app)} />)
        )}
        <MenuSeparator />
        <MenuItem label="Andere App wählen…" onSelect={chooseApp} />
      </SubMenu>
      <SubMenu label="Teilen mit">
        <MenuItem
          label="E-Mail"
          onSelect={run(() => api.shareAssetWith(asset.id, 'email'), 'E-Mail geöffnet')}
        />
        <MenuItem
          label="WhatsApp"
          onSelect={() => {
            p.onClose();
            p.onShareWhatsApp(asset);
          }}
        />
      </SubMenu>
      <MenuItem
        label="Kopieren"
        hint={shortcutLabel('⌘C')}
        onSelect={run(() => api.copyAssetFile(asset.id), 'Kopiert')}
      />
      <MenuItem
        label={revealLabel()}
        onSelect={run(() => api.revealAssetInFinder(asset.id), `${revealLabel()} geöffnet`)}
      />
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
      <MenuSeparator />
      <MenuItem label="Namensvarianten suchen" onSelect={then(() => p.onFindNameVariants(asset))} />
      {kind === 'image' && (
        <MenuItem label="Ähnliche Bilder finden" onSelect={then(() => p.onFindSimilar(asset))} />
      )}
    </ContextMenu>
  );
}

// The WhatsApp question, which outlives the menu that asked for it.
export function useShareDialog(onStatus: (text: string) => void) {
  const api = useApi();
  const [asset, setAsset] = useState<AssetRecord | null>(null);
  const element = asset && (
    <ShareDialog
      filename={asset.filename}
      onCancel={() => setAsset(null)}
      onOpen={() => {
        setAsset(null);
        api.shareAssetWith(asset.id, 'whatsapp').then(
          () => onStatus('WhatsApp geöffnet'),
          (error) => onStatus(errorText(error)),
        );
      }}
    />
  );
  return { open: setAsset, element, isOpen: asset !== null };
}
