// Photos whose positions have no place name yet, as the place pane tells of them: how many, why the
// place service gave none (no network, a refusal), and the address job that looks them up again.
import type { BackendApi } from '../../platform/backendApi';
import type { ImportProgress } from '../../platform/commands';
import { errorText, isCommandNotFound } from '../../model/errors';
import { createStore, type Store } from '../store';

export interface PlaceNamesState {
  unnamedCount: number;
  problem: string | null;
}

export interface PlaceNames {
  state: Store<PlaceNamesState>;
  // Reads the count and the reason; answers the function after which a late answer is dropped.
  read(): () => void;
  // Starts the address job over the unnamed photos; its progress goes to the job's panel.
  lookUp(): Promise<void>;
}

export function createPlaceNames(
  api: BackendApi,
  showStatus: (text: string) => void,
  applyJob: (record: ImportProgress) => void,
): PlaceNames {
  const state = createStore<PlaceNamesState>({ unnamedCount: 0, problem: null });
  return {
    state,
    read() {
      let current = true;
      api.unnamedPlaceStatus().then(
        (status) => {
          if (current) state.update(() => ({ unnamedCount: status.unnamed_count, problem: status.problem }));
        },
        // A back end without the count shows the tree alone.
        (error) =>
          current && !isCommandNotFound(error, 'unnamed_place_status') && showStatus(errorText(error)),
      );
      return () => {
        current = false;
      };
    },
    async lookUp() {
      try {
        await api.startLocationAddressBackfill();
        applyJob(await api.locationAddressProgress());
      } catch (error) {
        showStatus(errorText(error));
      }
    },
  };
}
