// What lies over the layout: the grid's context menu (the device's own for iPhone items) and its
// shield, the share dialog, the media-tool set-up, the drag badge, the busy overlay of file moves, the
// window's questions and every dialog of the window.
import { errorText } from '../../model/errors';
import { generationLabel } from '../../model/textureMaps';
import { rotatingText } from '../../model/targets';
import type { MainWindow } from '../../state/mainWindow';
import { shownMapKind } from '../../state/editing/textureMaps';
import { ConfirmDialog, PromptDialog } from '../dialogs/ConfirmDialog';
import { CatalogCompareDialog } from '../dialogs/CatalogCompareDialog';
import { ExcludedFoldersDialog } from '../dialogs/ExcludedFoldersDialog';
import { FfmpegSetupDialog } from '../dialogs/FfmpegSetupDialog';
import { BusyOverlay, MessageDialog } from '../dialogs/MessageDialog';
import { GenerationOverlay } from '../dialogs/GenerationOverlay';
import { PreferencesDialog } from '../dialogs/PreferencesDialog';
import { RelinkPlanDialog } from '../dialogs/RelinkPlanDialog';
import { TrackLoomPairDialog } from '../dialogs/TrackLoomPairDialog';
import { UninstallDialog } from '../dialogs/UninstallDialog';
import { AssetMenu } from '../grid/AssetMenu';
import { ContextMenu, MenuItem } from '../grid/ContextMenu';
import { ShareDialog } from '../grid/ShareDialog';
import { copyText } from './clipboard';
import { useSelection, useStore, useWindowQuery } from './useStore';

function GridMenu({ w }: { w: MainWindow }) {
  const { menu } = useStore(w.overlays.state);
  const { sourceMode } = useStore(w.pane.state);
  const selection = useSelection(w);
  const { scope } = useWindowQuery(w);
  const { caps } = useStore(w.startup.state);
  const { viewMode } = useStore(w.side.state);
  if (!menu) return null;
  const { overlays, nav, status, actions } = w;
  const copyFromMenu = (text: string, notice: string) => {
    overlays.closeMenuWithShield();
    copyText(text).then(
      () => status.show(notice),
      (error) => status.show(errorText(error), 'error'),
    );
  };
  if (sourceMode === 'iphone' && viewMode === 'source')
    return (
      <ContextMenu
        x={menu.x}
        y={menu.y}
        label="Medium"
        openLeft={menu.x + 410 > window.innerWidth}
        onClose={() => overlays.set.menu(null)}
      >
        <MenuItem
          label="Auswahl laden …"
          onSelect={() => {
            overlays.closeMenuWithShield();
            void w.iphone.download(w.deviceTargets(menu.asset));
          }}
        />
        <MenuItem
          label="Auswahl löschen …"
          danger
          onSelect={() => {
            overlays.closeMenuWithShield();
            void w.iphone.remove(w.deviceTargets(menu.asset));
          }}
        />
        <MenuItem
          label="Dateiname kopieren"
          onSelect={() => copyFromMenu(menu.asset.filename, 'Dateiname kopiert')}
        />
      </ContextMenu>
    );
  return (
    <AssetMenu
      asset={menu.asset}
      x={menu.x}
      y={menu.y}
      selection={selection}
      collectionId={scope.collectionId}
      onClose={overlays.closeMenuWithShield}
      onDismiss={() => overlays.set.menu(null)}
      onInvertSelection={() => void nav.invertSelection()}
      onCopyText={copyFromMenu}
      actions={w.assetMenu}
      onShowInFolder={nav.showInSourceFolder}
      onRefreshPreviews={(ids) => void w.previewRefresh.start(ids)}
      onFindNameVariants={nav.findNameVariants}
      onFindSimilar={(asset) => void nav.findSimilar(asset)}
      onTransform={caps.crop ? (asset) => w.opening.gridTransform(asset, menu.index) : undefined}
      onPrepareEditorData={caps.editorData ? (ids) => void w.prepareEditorData(ids) : undefined}
      onTextureMaps={(asset) => void w.textureMaps.run('texture', asset)}
      edits={{
        inCollection: false,
        rename: (asset) => void actions.rename(asset),
        removeFromCollection: (asset, onlyThis) => void actions.removeFromCollection({ asset, onlyThis }),
        removeFromCatalog: (asset, onlyThis) => void actions.removeFromCatalog({ asset, onlyThis }),
        trash: (asset, onlyThis) => void actions.trash({ asset, onlyThis }),
        restore: (asset) => void actions.restoreFromTrash(asset),
      }}
    />
  );
}

// The dialogs of the window's slices, each while its state holds one.
function WindowDialogs({ w }: { w: MainWindow }) {
  const { confirm, prompt } = useStore(w.dialogs.state);
  const comparison = useStore(w.catalogActions.comparison);
  const { excluded, plan, applying } = useStore(w.folderActions.state);
  const o = useStore(w.overlays.state);
  const checks = useStore(w.checks.state);
  const { missingSearch } = useStore(w.folderActions.state);
  const { displayName } = useStore(w.catalog.state);
  const { message } = useStore(w.status.state);
  const { folderActions: f, overlays } = w;
  return (
    <>
      {confirm && (
        <ConfirmDialog
          key={`${confirm.title}\u0000${confirm.message}`}
          request={confirm}
          onClose={w.dialogs.closeConfirm}
        />
      )}
      {prompt && <PromptDialog request={prompt} onClose={w.dialogs.closePrompt} />}
      {comparison && (
        <CatalogCompareDialog
          result={comparison}
          displayName={displayName}
          onClose={w.catalogActions.closeComparison}
        />
      )}
      {excluded && (
        <ExcludedFoldersDialog
          folderName={excluded.folder.name}
          entries={excluded.entries}
          onClose={f.closeExcluded}
          onRestore={(paths) => void f.restoreExcluded(excluded.folder, paths)}
        />
      )}
      {plan && (
        <RelinkPlanDialog
          plan={plan}
          busy={applying}
          onClose={f.closePlan}
          onApply={() => void f.applyPlan()}
          onCancelSearch={() => void f.cancelRelink()}
        />
      )}
      {o.preferencesOpen && (
        <PreferencesDialog
          tab={o.preferencesTab}
          onTab={overlays.set.preferencesTab}
          onClose={() => overlays.set.preferencesOpen(false)}
          checkBusy={checks.running || missingSearch !== null}
          onCheck={(kind) => void w.checks.runCheck(kind)}
          failureErrors={checks.failureErrors}
          slideshowDefaults={w.slideshowDefaults}
        />
      )}
      {o.uninstallOpen && (
        <UninstallDialog uninstall={w.uninstall} onClose={() => overlays.set.uninstallOpen(false)} />
      )}
      {message && <MessageDialog message={message} onClose={w.status.closeMessage} />}
    </>
  );
}

export function WindowOverlays({ w }: { w: MainWindow }) {
  const { shield, assetDrag, trackLoomPairOpen, rotating } = useStore(w.overlays.state);
  const { viewer } = useStore(w.opening.state);
  const { mediaToolMessages } = useStore(w.startup.state);
  const moving = useStore(w.fileMoves.progress);
  const { confirm, prompt } = useStore(w.dialogs.state);
  const sharing = useStore(w.assetMenu.share);
  const mapKind = shownMapKind(useStore(w.textureMaps.state));
  return (
    <>
      <GridMenu w={w} />
      {sharing && (
        <ShareDialog
          filename={sharing.filename}
          onCancel={w.assetMenu.cancelShare}
          onOpen={() => void w.assetMenu.confirmShare()}
        />
      )}
      {shield && (
        <div
          className="context-menu-shield"
          style={{ left: shield.x, top: shield.y }}
          onPointerDown={(e) => {
            e.preventDefault();
            e.stopPropagation();
            w.overlays.set.shield(null);
          }}
        />
      )}
      {mediaToolMessages.length > 0 && (
        <FfmpegSetupDialog
          messages={mediaToolMessages}
          onOpenDownload={w.startup.openMediaToolDownload}
          onSelectFolder={w.startup.chooseMediaToolFolder}
          onClose={w.startup.closeMediaTools}
        />
      )}
      {assetDrag && (
        <div
          className="asset-drag-badge"
          style={{ left: assetDrag.x + 14, top: assetDrag.y + 14 }}
          aria-hidden="true"
        >
          {assetDrag.count} {assetDrag.count === 1 ? 'Datei' : 'Dateien'}
        </div>
      )}
      {/* The conflict question needs the whole window; the overlay waits behind it. */}
      {moving && !confirm && !prompt && (
        <BusyOverlay label={`Verschieben: Datei ${moving.index} von ${moving.total}`} delayMs={500} />
      )}
      {mapKind && <GenerationOverlay what={generationLabel(mapKind)} />}
      {/* The viewer shows its own wait over the picture it turns. */}
      {rotating !== null && !viewer && <BusyOverlay label={rotatingText(rotating)} />}
      {trackLoomPairOpen && (
        <TrackLoomPairDialog
          onPair={w.pairTrackLoom}
          onClose={() => w.overlays.set.trackLoomPairOpen(false)}
        />
      )}
      <WindowDialogs w={w} />
    </>
  );
}
