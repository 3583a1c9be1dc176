// The back end's collections for component and model tests: nodes with positions and each node's own
// stored order, answering the collection commands as the back end does.
import type { CollectionEntry } from '../platform/commands';
import type { Handlers } from '../platform/memory';

export function collectionStore(initial: CollectionEntry[], orders: Record<number, number[]> = {}) {
  const nodes = initial.map((n) => ({ ...n }));
  const members = new Map(Object.entries(orders).map(([k, v]) => [Number(k), [...v]]));
  let next = 100;
  const below = (id: number): number[] => [
    id,
    ...nodes.filter((n) => n.parent_id === id).flatMap((n) => below(n.id)),
  ];
  const handlers: Handlers = {
    list_collections: () =>
      nodes.map((n) => ({
        ...n,
        asset_count: new Set(below(n.id).flatMap((id) => members.get(id) ?? [])).size,
      })),
    count_assets: () => new Set([...members.values()].flat()).size,
    create_collection: ({ name, parentId }) => {
      const id = next++;
      nodes.push({ id, parent_id: parentId, name, position: nodes.length, asset_count: 0 });
      return id;
    },
    rename_collection: ({ nodeId, name }) => {
      nodes.find((n) => n.id === nodeId)!.name = name;
      return null;
    },
    delete_collection: ({ nodeId }) => {
      const gone = new Set(below(nodeId));
      for (let i = nodes.length - 1; i >= 0; i--) if (gone.has(nodes[i].id)) nodes.splice(i, 1);
      return null;
    },
    move_collection_at: ({ nodeId, parentId }) => {
      nodes.find((n) => n.id === nodeId)!.parent_id = parentId;
      return null;
    },
    add_assets_to_collection: ({ nodeId, assetIds }) => {
      const list = members.get(nodeId) ?? [];
      const fresh = assetIds.filter((a) => !list.includes(a));
      members.set(nodeId, [...list, ...fresh]);
      return fresh.length;
    },
    remove_assets_from_collection: ({ nodeId, assetIds }) => {
      members.set(
        nodeId,
        (members.get(nodeId) ?? []).filter((a) => !assetIds.includes(a)),
      );
      return assetIds.length;
    },
    list_collection_asset_order: ({ nodeId }) => [...(members.get(nodeId) ?? [])],
    set_collection_asset_order: ({ nodeId, assetIds }) => {
      members.set(nodeId, [...assetIds]);
      return null;
    },
    list_asset_ids: (args) => {
      const a = args as { collectionId: number | null; includeSubfolders: boolean };
      if (a.collectionId === null) return [];
      return [
        ...new Set(
          (a.includeSubfolders ? below(a.collectionId) : [a.collectionId]).flatMap(
            (id) => members.get(id) ?? [],
          ),
        ),
      ];
    },
  };
  return { nodes, members, handlers };
}

export const collectionNode = (
  id: number,
  parent: number | null,
  name: string,
  position = 0,
): CollectionEntry => ({
  id,
  parent_id: parent,
  name,
  position,
  asset_count: 0,
});
