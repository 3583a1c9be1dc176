// The main window's side of the full-screen window: where the viewer continues when it closes and the
// actions it hands back for its asset. The window's audio player answers the full window's transport
// itself; a song it has as its track stays with it when the viewer opens the full window.
import type { AssetRecord } from '../../platform/commands';
import { fileStem } from '../../model/assetNames';
import { assetSummary } from '../../model/assetSummary';
import { errorText } from '../../model/errors';
import { mediaKind } from '../../model/mediaKinds';
import type { AssetActions } from '../editing/assetActions';
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import type { Navigation } from '../browse/navigation';
import type { Opening } from './opening';
import type { PartyPlayback } from './partyPlayback';
import type { Status } from '../window/status';

export interface FullRelayDeps {
  api: BackendApi;
  platform: Platform;
  status: Pick<Status, 'show'>;
  nav: Pick<Navigation, 'showInSourceFolder' | 'findNameVariants' | 'findSimilar'>;
  actions: Pick<AssetActions, 'removeFromCatalog' | 'trash'>;
  opening: Opening;
  party: Pick<PartyPlayback, 'state'>;
  copyText: (text: string) => Promise<void>;
}

type Stop = () => void;

const copies: Record<string, [(a: AssetRecord) => string, string]> = {
  'copy-filename': [(a) => a.filename, 'Dateiname kopiert'],
  'copy-stem': [(a) => fileStem(a.filename), 'Name kopiert'],
  'copy-path': [(a) => a.path, 'Pfad kopiert'],
  'copy-all': [assetSummary, 'Mediendaten kopiert'],
};

export function createFullRelay(w: FullRelayDeps) {
  // A crop the full window asked for just before it closed: the viewer reopens in crop mode.
  let cropFor: number | null = null;
  const fail = (error: unknown) => w.status.show(errorText(error), 'error');
  const focus = () => void w.platform.focusWindow().catch(() => undefined);

  const perform = async (asset: AssetRecord, action: string) => {
    const { nav, actions, opening, status } = w;
    const only = { asset, onlyThis: true };
    const copy = copies[action];
    if (copy) {
      await w.copyText(copy[0](asset));
      status.show(copy[1]);
      return;
    }
    switch (action) {
      case 'show-source-folder':
        opening.close();
        nav.showInSourceFolder(asset);
        return;
      case 'find-name-variants':
        opening.close();
        nav.findNameVariants(asset);
        return;
      case 'find-similar':
        opening.close();
        await nav.findSimilar(asset);
        return;
      case 'remove-from-catalog':
        await actions.removeFromCatalog(only, false);
        return;
      case 'trash':
        await actions.trash(only);
        return;
    }
  };

  const relay = {
    // F in the viewer: the song the window's player has loaded keeps playing there, and the full window
    // mirrors that player from its time and state; anything else starts where the viewer was.
    openFromViewer(time: number, playing: boolean) {
      const v = w.opening.state.get().viewer;
      const p = w.party.state.get();
      if (v && p.currentId === v.asset.id && mediaKind(v.asset.extension) === 'audio')
        return w.opening.openFull(p.time.currentTime, p.playing, true);
      return w.opening.openFull(time, playing);
    },

    listen(): Stop {
      const { platform, opening } = w;
      const offs = [
        platform.listen('full-window-close', (c) => {
          const crop = cropFor !== null && cropFor === c.assetId;
          cropFor = null;
          void opening.fullClosed(c, crop);
        }),
        platform.listen('full-window-close-grid', () => {
          opening.state.update((s) => ({ ...s, openTarget: 'viewer' }));
          opening.close();
          focus();
        }),
        platform.listen('full-window-action', (p) => {
          if (!p || typeof p.action !== 'string' || typeof p.assetId !== 'number') return;
          // Effects wait for the effect queue of the main window; until it is there they are left.
          if (p.action.startsWith('effect:')) return;
          focus();
          // Known at once: the window's close follows right after and reopens the viewer in crop mode.
          if (p.action === 'crop') {
            cropFor = p.assetId;
            return;
          }
          w.api
            .assetData(p.assetId)
            .then((asset) => (asset ? perform(asset, p.action) : undefined))
            .catch(fail);
        }),
      ];
      return () => offs.forEach((off) => void off.then((f) => f()));
    },
  };
  return relay;
}

export type FullRelay = ReturnType<typeof createFullRelay>;
