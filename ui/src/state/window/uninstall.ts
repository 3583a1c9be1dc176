// Removing Lumora: the options, the plan the back end answers for them (only the newest answer
// counts, and a confirmation never carries over to a new plan), the choice of further catalogues and
// the final step, refused while work runs.
import { errorText } from '../../model/errors';
import type { Platform } from '../../platform/platform';
import { createStore, type Store } from '../store';

export interface UninstallPlan {
  token: string;
  targets: string[];
  retained: string[];
  notes: string[];
}

export interface UninstallState {
  catalogs: boolean;
  affinity: boolean;
  extraCatalogs: string[];
  plan: UninstallPlan | null;
  confirmed: boolean;
  error: string | null;
  executing: boolean;
  choosing: boolean;
}

const initial: UninstallState = {
  catalogs: false,
  affinity: false,
  extraCatalogs: [],
  plan: null,
  confirmed: false,
  error: null,
  executing: false,
  choosing: false,
};

export interface Uninstall {
  state: Store<UninstallState>;
  // Starts over with the default options and asks for their plan; answers the function that drops
  // whatever is still on its way (the dialog closed).
  open(): () => void;
  setCatalogs(on: boolean): void;
  setAffinity(on: boolean): void;
  clearExtraCatalogs(): void;
  setConfirmed(on: boolean): void;
  chooseCatalogs(): Promise<void>;
  execute(): Promise<void>;
}

type Options = Pick<UninstallState, 'catalogs' | 'affinity' | 'extraCatalogs'>;

// The extra catalogues count by their names, not by a new list of the same names.
const optionsKey = (o: Options) => JSON.stringify([o.catalogs, o.affinity, o.extraCatalogs]);

export function createUninstall(platform: Platform, isBusy: () => boolean): Uninstall {
  const state = createStore<UninstallState>(initial);
  const patch = (change: Partial<UninstallState>) => state.update((s) => ({ ...s, ...change }));
  let request = 0;
  let asked: string | null = null;
  let shown = false;

  const askPlan = () => {
    const s = state.get();
    const options = { catalogs: s.catalogs, affinity: s.affinity, extraCatalogs: s.extraCatalogs };
    asked = optionsKey(options);
    const id = ++request;
    patch({ plan: null, confirmed: false, error: null });
    platform.invoke('uninstall_plan', options).then(
      (answer) => {
        if (id === request) patch({ plan: answer as unknown as UninstallPlan });
      },
      (e) => {
        if (id === request) patch({ error: errorText(e) });
      },
    );
  };
  // A change of the options asks for a new plan once all of it is made.
  const changeOptions = (change: Partial<Options>) => {
    patch(change);
    if (shown && optionsKey(state.get()) !== asked) askPlan();
  };

  return {
    state,
    open() {
      state.update(() => initial);
      shown = true;
      askPlan();
      return () => {
        shown = false;
        request++;
        asked = null;
        state.update(() => initial);
      };
    },
    setCatalogs: (catalogs) => changeOptions({ catalogs }),
    setAffinity: (affinity) => changeOptions({ affinity }),
    clearExtraCatalogs: () => changeOptions({ extraCatalogs: [] }),
    setConfirmed: (confirmed) => patch({ confirmed }),
    async chooseCatalogs() {
      patch({ choosing: true });
      try {
        const answer = await platform.invoke('uninstall_select_catalogs', {});
        const paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === 'string') : [];
        if (paths.length)
          changeOptions({
            catalogs: true,
            extraCatalogs: [...new Set([...state.get().extraCatalogs, ...paths])],
          });
      } catch (e) {
        patch({ error: errorText(e) });
      } finally {
        patch({ choosing: false });
      }
    },
    async execute() {
      const { plan, confirmed, executing } = state.get();
      if (!plan || !confirmed || executing) return;
      if (isBusy()) {
        patch({
          error:
            'Bitte laufende Bearbeitungen, Übertragungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
        });
        return;
      }
      patch({ error: null, executing: true });
      try {
        // On success the app quits and this never comes back.
        await platform.invoke('uninstall_execute', { token: plan.token });
      } catch (e) {
        patch({ error: errorText(e), executing: false });
      }
    },
  };
}
