// The context menu of a slideshow card: the file's actions, then taking it out of the show or into it.
import type { AssetRecord } from '../../../platform/records';
import { revealLabel, shortcutLabel } from '../../../platform/texts';
import { fileStem } from '../../../model/assetNames';
import { isSlideshowAudio } from '../../../model/slideshow';
import type { EditorMenu } from '../../../state/editors/slideshowEditor';
import { ContextMenu, MenuItem, MenuSeparator } from '../../grid/ContextMenu';

export interface CardMenuActions {
  open: (asset: AssetRecord) => void;
  copyFile: (asset: AssetRecord) => void;
  reveal: (asset: AssetRecord) => void;
  refreshPreview: (asset: AssetRecord) => void;
  copyText: (text: string, done: string) => void;
  rename: (asset: AssetRecord) => void;
  findVariants: (asset: AssetRecord) => void;
  findSimilar: (asset: AssetRecord) => void;
  // Left out of the menu when the window has no such tool.
  normalMaps?: (asset: AssetRecord) => void;
  specularMaps?: (asset: AssetRecord) => void;
  // Out of the show or into it: the side's checked items when the card is one of them.
  moveAcross: (menu: EditorMenu) => void;
  clearChecks: (menu: EditorMenu) => void;
}

export function SlideshowCardMenu({
  menu,
  actions: a,
  onClose,
}: {
  menu: EditorMenu;
  actions: CardMenuActions;
  onClose: () => void;
}) {
  const { asset } = menu;
  const image = !isSlideshowAudio(asset);
  const run = (action: (asset: AssetRecord) => void) => () => {
    onClose();
    action(asset);
  };
  const copy = (text: string, done: string) => () => {
    onClose();
    a.copyText(text, done);
  };
  return (
    <ContextMenu x={menu.x} y={menu.y} openAbove={menu.openAbove} label="Diaschau-Datei" onClose={onClose}>
      <MenuItem label="Öffnen" onSelect={run(a.open)} />
      <MenuItem label="Kopieren" onSelect={run(a.copyFile)} />
      <MenuItem label={revealLabel()} onSelect={run(a.reveal)} />
      <MenuItem label="Vorschau aktualisieren" onSelect={run(a.refreshPreview)} />
      <MenuSeparator />
      <MenuItem label="Name kopieren" onSelect={copy(fileStem(asset.filename), 'Name kopiert')} />
      <MenuItem label="Dateiname kopieren" onSelect={copy(asset.filename, 'Dateiname kopiert')} />
      <MenuItem label="Pfad kopieren" onSelect={copy(asset.path, 'Pfad kopiert')} />
      <MenuItem label="Umbenennen …" onSelect={run(a.rename)} />
      <MenuItem label="Namensvarianten suchen" onSelect={run(a.findVariants)} />
      {image && <MenuItem label="Ähnliche Bilder finden" onSelect={run(a.findSimilar)} />}
      {image && a.normalMaps && <MenuItem label="Normal Maps N5 · N10 · N20" onSelect={run(a.normalMaps)} />}
      {image && a.specularMaps && <MenuItem label="Specular Map" onSelect={run(a.specularMaps)} />}
      <MenuSeparator />
      <MenuItem
        label={menu.side === 'show' ? 'Aus Diaschau entfernen' : 'In Diaschau aufnehmen'}
        hint={shortcutLabel(menu.side === 'show' ? '⌘→' : '⌘←')}
        onSelect={() => {
          onClose();
          a.moveAcross(menu);
        }}
      />
      <MenuItem
        label="Auswahl aufheben"
        onSelect={() => {
          onClose();
          a.clearChecks(menu);
        }}
      />
    </ContextMenu>
  );
}
