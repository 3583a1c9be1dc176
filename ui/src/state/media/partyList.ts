// The party player's play list: the audio files of the grid's list in its order, and where each item
// of the grid stands. Positions are needed only to show later tracks, so they are read after a start.
import type { BackendApi } from '../../platform/backendApi';
import { audioOnly } from '../../model/party';
import { listQueryKey, type ListQuery } from '../browse/listQuery';

export interface ListRead {
  ids: number[];
  key: string;
  query?: ListQuery;
}

export function createPartyList(api: BackendApi, gridQuery: () => ListQuery | null) {
  let gridIndex = new Map<number, number>();
  const list = {
    // The tracks in play order, and the key of the grid list they were read from.
    ids: [] as number[],
    key: '',
    async read(): Promise<ListRead> {
      const q = gridQuery();
      if (!q) return { ids: [], key: '' };
      const scope = audioOnly(q.scope);
      const ids = scope ? await api.listAssetIds(q.query, scope, q.sortOrder) : [];
      return { ids, key: listQueryKey(q), query: q };
    },
    take(read: ListRead) {
      list.ids = read.ids;
      list.key = read.key;
    },
    clear() {
      list.ids = [];
      list.key = '';
    },
    // The grid positions of a read list, kept only while `current()` still holds.
    readPositions(q: ListQuery, ids: number[], current: () => boolean) {
      const positions = (all: number[]) => {
        if (current()) gridIndex = new Map(all.map((id, i) => [id, i]));
      };
      const onlyAudio = q.scope.mediaTypes.length === 1 && q.scope.mediaTypes[0] === 'audio';
      if (onlyAudio) positions(ids);
      else api.listAssetIds(q.query, q.scope, q.sortOrder).then(positions, () => undefined);
    },
    positionOf: (id: number) => gridIndex.get(id) ?? null,
    positionCount: () => gridIndex.size,
  };
  return list;
}
