import { describe, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { FolderEntry, Json } from '../../platform/commands';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { idle as idleProgress } from '../../test/fixtures';
import type { MissingSearchProgress, RelinkPlan } from '../../model/folderOps';
import type { Answer } from '../window/dialogs';
import { createFolderActions, type FolderActionDeps, type FolderActionState } from './folderActions';
import { UndoHistory } from '../window/undo';

const folder = (path: string, parent: string | null): FolderEntry => ({
  path,
  parent_path: parent,
  name: path.split('/').pop() ?? path,
  depth: 0,
  asset_count: 4,
  is_missing: false,
  is_trash: false,
});
const bilder = folder('/b', null);
const reise = folder('/b/reise', '/b');

function setup(handlers: Handlers, answers: Answer[] = [], extra: Partial<FolderActionDeps> = {}) {
  const platform = memoryPlatform(handlers);
  const log: string[] = [];
  const view = {
    active: '/b/reise/tag1' as string | null,
    collapsed: new Set(['/b/reise']) as ReadonlySet<string>,
    hidden: new Set(['/b/reise/tag2']) as ReadonlySet<string>,
  };
  const history = new UndoHistory({ showStatus: () => undefined, blocked: () => false });
  const deps: FolderActionDeps = {
    api: createBackendApi(platform),
    platform,
    folders: [bilder, reise],
    activeFolderPath: view.active,
    includeSubfolders: true,
    watches: [],
    setWatches: () => undefined,
    setActiveFolderPath: (p) => (view.active = p),
    setCollapsedFolders: (u) => (view.collapsed = u(view.collapsed)),
    setHiddenFolders: (u) => (view.hidden = u(view.hidden)),
    activateFolder: (p) => log.push(`activate ${p}`),
    refreshFolder: async (f) => void log.push(`refresh ${f.path}`),
    loadCatalog: async () => void log.push('load'),
    ask: async () => answers.shift() ?? 'cancel',
    askText: async () => null,
    showStatus: (t) => log.push(`status ${t}`),
    showMessage: (t) => log.push(`message ${t}`),
    isSwitching: () => false,
    history,
    visibleIds: async () => [1, 2, 3],
    showMissing: (ids, whole) => log.push(`missing ${ids.join(',')}${whole ? ' whole' : ''}`),
    forgetMissing: (ids) => log.push(`forget ${ids.join(',')}`),
    prepareEditorData: async (ids) => void log.push(`prepare ${ids.join(',')}`),
    applyLoudness: (r) => log.push(`loudness ${r.discovered}`),
    ...extra,
  };
  const actions = createFolderActions(() => deps);
  const states: FolderActionState[] = [];
  actions.state.subscribe(() => states.push(actions.state.get()));
  return { platform, actions, log, view, history, states };
}

describe('renaming and removing', () => {
  test('a rename moves every remembered path below the folder and can be undone', async () => {
    const { actions, view, history, log } = setup({
      rename_source_folder: ({ path, name }) =>
        `${path.slice(0, path.lastIndexOf('/'))}/${name}` as unknown as Json,
    });
    await actions.rename(reise, 'urlaub');
    expect(view.active).toBe('/b/urlaub/tag1');
    expect([...view.collapsed]).toEqual(['/b/urlaub']);
    expect([...view.hidden]).toEqual(['/b/urlaub/tag2']);
    expect(log).toEqual(['status Ordner umbenannt: urlaub', 'load']);
    expect(history.sizes.undo).toBe(1);
  });

  test('a refused rename goes to the message box and changes nothing', async () => {
    const { actions, view, log, history } = setup({
      rename_source_folder: () => {
        throw 'Ein Ordner dieses Namens existiert bereits';
      },
    });
    await actions.rename(reise, 'urlaub');
    expect(view.active).toBe('/b/reise/tag1');
    expect(log).toEqual(['message Ein Ordner dieses Namens existiert bereits']);
    expect(history.sizes.undo).toBe(0);
  });

  test('removing asks first; the view leaves a removed folder that held the active one', async () => {
    const { actions, platform, log } = setup({ remove_root_folder: () => 4 as unknown as Json }, [
      'cancel',
      'confirm',
    ]);
    await actions.remove(bilder);
    expect(platform.calls).toEqual([]);
    await actions.remove(bilder);
    expect(log).toEqual(['status 4 Medien aus Katalog entfernt', 'activate null', 'load']);
  });
});

describe('searching', () => {
  test('missing files of the shown list: progress from the events, the hits as the result', async () => {
    let fire: (p: MissingSearchProgress) => void = () => undefined;
    const { actions, states, log, platform } = setup({
      find_missing_assets: () => {
        fire({ processed: 3, total: 3, missing: 1, unavailable: 1 });
        return [2];
      },
    });
    fire = (p) => platform.fire('missing-search-progress', p as never);
    await actions.searchMissing();
    expect(states.map((s) => s.missingSearch)).toContainEqual({
      processed: 3,
      total: 3,
      missing: 1,
      unavailable: 1,
    });
    expect(actions.state.get().missingSearch).toBeNull();
    expect(log).toEqual([
      'missing 2',
      'status 1 fehlende Datei ausgewählt · 1 Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft',
    ]);
    expect(platform.listenerCount('missing-search-progress')).toBe(0);
  });

  test('an empty list is not searched; a whole-catalogue search reads every id', async () => {
    const empty = setup({}, [], { visibleIds: async () => [] });
    await empty.actions.searchMissing();
    expect(empty.log).toEqual(['status Keine sichtbaren Dateien zum Prüfen']);
    const whole = setup({
      catalog_cleanup: () => ({ assetIds: [7, 8], errors: [] }),
      find_missing_assets: () => [8],
    });
    await whole.actions.searchMissing(true);
    expect(whole.log[0]).toBe('missing 8 whole');
  });

  test('relocated files: the plan waits in its dialog; applying joins them and shows the search folder', async () => {
    const plan: RelinkPlan = {
      folder: '/b/reise',
      search_folder: '/neu',
      missing: 2,
      matches: [{ asset_id: 5 }, { asset_id: 6 }] as RelinkPlan['matches'],
      ambiguous: 0,
      not_found: 0,
      unavailable: 0,
    };
    const { actions, log, history } = setup({
      choose_folder: () => '/neu',
      search_relocated_files: () => plan as unknown as Json,
      apply_relocated_files: () => 2 as unknown as Json,
    });
    await actions.searchRelocated(reise);
    expect(actions.state.get()).toMatchObject({ plan, relinkText: null });
    // A second search while the plan is open starts nothing.
    await actions.searchRelocated(reise);
    await actions.applyPlan();
    expect(actions.state.get()).toMatchObject({ plan: null, applying: false });
    expect(log).toEqual([
      'forget 5,6',
      'load',
      'activate /neu',
      'status 2 verschobene Dateien wieder verbunden',
    ]);
    expect(history.sizes.undo).toBe(0);
  });
});

describe('video analysis of a folder', () => {
  test.each([
    [[7, 3], ['prepare 7,3']],
    [[], ['status Keine katalogisierten Videos in diesem Ordner und seinen Unterordnern.']],
  ])('the folder videos %j are prepared in name order, none gives the notice', async (ids, expected) => {
    const { actions, platform, log } = setup({ list_asset_ids: () => ids });
    await actions.analyseVideos(reise);
    expect(platform.calls).toEqual([
      {
        cmd: 'list_asset_ids',
        args: expect.objectContaining({
          query: '',
          folderPath: '/b/reise',
          includeSubfolders: true,
          mediaTypes: ['video'],
          collectionId: null,
          sortOrder: 'name_asc',
        }),
      },
    ]);
    expect(log).toEqual(expected);
  });

  test('a refused start is said in the status line', async () => {
    const { actions, log } = setup({ list_asset_ids: () => [4] }, [], {
      prepareEditorData: () => Promise.reject('Bitte den Abbruch der Vorbereitung abwarten'),
    });
    await actions.analyseVideos(reise);
    expect(log).toEqual(['status Bitte den Abbruch der Vorbereitung abwarten']);
  });
});

describe('audio analyses of a folder', () => {
  test.each([
    [
      'silence',
      'start_party_silence_analysis',
      ['status Audioblenden-Analyse für „/b/reise“ läuft im Hintergrund.'],
    ],
    [
      'loudness',
      'start_loudness_analysis',
      ['loudness 2', 'status Lautheitsanalyse für „/b/reise“ läuft im Hintergrund.'],
    ],
  ] as const)('%s runs over the folder with its subfolders', async (kind, command, expected) => {
    const { actions, platform, log } = setup({
      list_asset_ids: () => [5, 2],
      start_party_silence_analysis: () => null,
      start_loudness_analysis: () => null,
      loudness_progress: () => ({ ...idleProgress, running: true, discovered: 2 }),
    });
    await actions.analyseAudio(reise, kind);
    expect(platform.calls[0].args).toMatchObject({
      folderPath: '/b/reise',
      includeSubfolders: true,
      mediaTypes: [],
    });
    expect(platform.calls.find((c) => c.cmd === command)?.args).toEqual({ assetIds: [5, 2] });
    expect(log).toEqual(expected);
  });

  test('a refused start names the analysis', async () => {
    const { actions, log } = setup({
      list_asset_ids: () => [5],
      start_loudness_analysis: () => Promise.reject('Es läuft bereits eine Lautheitsanalyse'),
    });
    await actions.analyseAudio(reise, 'loudness');
    expect(log).toEqual(['status Lautheitsanalyse: Es läuft bereits eine Lautheitsanalyse']);
  });
});
