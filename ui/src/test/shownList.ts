// The window's shown list as the window model keeps it: on a query, which a test changes as the
// window's query would change.
import type { BackendApi } from '../platform/backendApi';
import { createAssetList, type AssetList } from '../state/browse/assetList';
import type { ListQuery } from '../state/browse/listQuery';

export function shownList(api: BackendApi, query: ListQuery): AssetList {
  const list = createAssetList(api);
  list.setQuery(query);
  return list;
}

// The window's query changed in part: the list follows it.
export function followQuery(list: AssetList, change: Partial<ListQuery>): void {
  list.setQuery({ ...list.query!, ...change });
}
