// What the shown list is: the search text, the scope and the sort order, as one value with its key.
import type { AssetScope } from '../../platform/commands';
import type { SortKey } from '../../model/sort';

export interface ListQuery {
  query: string;
  scope: AssetScope;
  sortOrder: SortKey;
}

// Two queries with the same key show the same list.
export const listQueryKey = (q: ListQuery): string => JSON.stringify([q.query, q.scope, q.sortOrder]);
