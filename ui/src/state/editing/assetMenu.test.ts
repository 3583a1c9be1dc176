import { beforeEach, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { readOpenWithApps, writeOpenWithApps } from '../../platform/storage';
import { revealLabel } from '../../platform/texts';
import { asset } from '../../test/fixtures';
import { createAssetMenuActions } from './assetMenu';

beforeEach(() => localStorage.clear());

function setUp(handlers: Handlers = {}) {
  const platform = memoryPlatform(handlers);
  const shown: string[] = [];
  const actions = createAssetMenuActions(createBackendApi(platform), (text) => shown.push(text));
  const sent = () => platform.calls.map((c) => [c.cmd, c.args]);
  return { platform, actions, shown, sent };
}

test('each entry sends its command and puts its notice, or the error text, on the status line', async () => {
  const { actions, shown, sent } = setUp({
    share_asset_with: () => null,
    reveal_asset_in_finder: () => null,
    copy_asset_file: () => Promise.reject('Datei fehlt: /a/b.jpg'),
  });
  await actions.shareByEmail(3);
  await actions.copyFile(3);
  await actions.reveal(4);
  await actions.revealTrashed(5);
  expect(sent()).toEqual([
    ['share_asset_with', { id: 3, destination: 'email' }],
    ['copy_asset_file', { id: 3 }],
    ['reveal_asset_in_finder', { id: 4 }],
    ['reveal_asset_in_finder', { id: 5 }],
  ]);
  expect(shown).toEqual([
    'E-Mail geöffnet',
    'Datei fehlt: /a/b.jpg',
    `${revealLabel()} geöffnet`,
    'Im Dateimanager gezeigt',
  ]);
});

test('another application, once chosen, joins the stored list and opens the targets; none chosen opens nothing', async () => {
  let chosen: unknown = '/usr/bin/gimp';
  const { actions, shown, platform } = setUp({
    choose_open_with_app: () => chosen as never,
    open_assets_with: () => null,
  });
  writeOpenWithApps(['/usr/bin/darktable']);
  await actions.chooseApp([1, 2], 7);
  chosen = '';
  await actions.chooseApp([1], null);
  expect(readOpenWithApps()).toEqual(['/usr/bin/darktable', '/usr/bin/gimp']);
  const opened = platform.calls.filter((c) => c.cmd === 'open_assets_with').map((c) => c.args);
  expect(opened).toMatchObject([{ ids: [1, 2], appName: '/usr/bin/gimp', collectionId: 7 }]);
  expect(shown).toHaveLength(1);
  expect(shown[0]).toMatch(/^Geöffnet mit /);
});

test('WhatsApp shares only the asset whose question was answered, once; cancelling shares nothing', async () => {
  const { actions, sent, shown } = setUp({ share_asset_with: () => null });
  actions.askShare(asset(8));
  actions.cancelShare();
  await actions.confirmShare();
  expect(sent()).toEqual([]);
  actions.askShare(asset(9));
  const sharing = actions.confirmShare();
  expect(actions.share.get()).toBeNull();
  await sharing;
  await actions.confirmShare();
  expect(sent()).toEqual([['share_asset_with', { id: 9, destination: 'whatsapp' }]]);
  expect(shown).toEqual(['WhatsApp geöffnet']);
});
