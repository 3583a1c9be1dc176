// The main window's model on the in-memory platform, unstarted, with a small folder tree, for the
// tests of its slices: what the status line said, and the state of pane, choices and selection now.
import { createBackendApi } from '../platform/backendApi';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { createMainWindow } from '../state/mainWindow';
import { browsingCore, folderEntry } from './fixtures';

export const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

export function windowModel(handlers: Handlers = {}) {
  const platform = memoryPlatform(browsingCore(50, handlers));
  // The ids of each thumbnail drop (undefined: all of them).
  const dropped: (readonly number[] | undefined)[] = [];
  const w = createMainWindow(createBackendApi(platform), platform, {
    windowWidth: 1440,
    dropThumbnails: (ids) => void dropped.push(ids),
  });
  w.catalog.setFolders([folderEntry('/fotos', null, 0), folderEntry('/fotos/urlaub', '/fotos', 1)]);
  const said: string[] = [];
  w.status.state.subscribe(() => said.push(w.status.state.get().text));
  const now = () => ({
    pane: w.pane.state.get(),
    view: w.view.state.get(),
    sel: w.sel.state.get(),
  });
  // The shown list reads the window's query as it stands.
  const showList = () =>
    w.list.setQuery({
      query: '',
      scope: w.view.listQuery(now().pane, new Set()).scope,
      sortOrder: 'name_asc',
    });
  return { platform, w, said, now, showList, dropped };
}
