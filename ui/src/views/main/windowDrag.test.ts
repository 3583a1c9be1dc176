import { afterEach, describe, expect, test } from 'vitest';
import { folderEntry } from '../../test/fixtures';
import { dragTargetAt, type DragPlaces } from './windowDrag';

// The panes and a grid row of two cards, each 100 px wide from x = 300; the point names the element.
function page() {
  document.body.innerHTML = `
    <div class="collection-tree"><div class="tree-row" data-collection-id="7"><span id="c7">Party</span></div></div>
    <div class="folder-tree">
      <div class="tree-row" data-key="/fotos"><span id="f">fotos</span></div>
      <div class="tree-row" data-key="__trash__"><span id="t">Papierkorb</span></div>
    </div>
    <div class="asset-grid"><div data-asset-id="1"><img id="a1"></div><div data-asset-id="2" id="a2"></div></div>
    <div id="outside"></div>`;
  const cards = document.querySelectorAll<HTMLElement>('[data-asset-id]');
  cards.forEach((card, i) => {
    card.getBoundingClientRect = () => ({ left: 300 + i * 100, width: 100, top: 0, height: 100 }) as DOMRect;
  });
  return (id: string) => () => document.getElementById(id);
}

const trash = { ...folderEntry('__trash__', null, 0, 0), is_trash: true };
const places: DragPlaces = {
  folders: [folderEntry('/fotos', null, 0, 3), trash],
  collections: true,
  reorderable: true,
};

afterEach(() => (document.body.innerHTML = ''));

describe('the drag hit test', () => {
  test.each([
    ['a collection row', 'c7', 0, places, { kind: 'collection', id: 7 }],
    ['a folder row', 'f', 0, places, { kind: 'folder', path: '/fotos' }],
    ['the Trash row takes no files', 't', 0, places, null],
    ['a folder row while files cannot move', 'f', 0, { ...places, folders: null }, null],
    ['device items join no collection', 'c7', 0, { ...places, collections: false }, null],
    ['the left half of a card: before it', 'a1', 340, places, { kind: 'asset', id: 1, after: false }],
    ['the right half of a card: after it', 'a1', 360, places, { kind: 'asset', id: 1, after: true }],
    ['a dragged card is no target', 'a2', 460, places, null],
    ['a list without an order of its own (mode "time")', 'a1', 360, { ...places, reorderable: false }, null],
    ['nothing under the pointer', 'outside', 0, places, null],
  ] as const)('%s', (_name, id, x, p, expected) => {
    const at = page();
    expect(dragTargetAt(x, 10, [2, 5], p, at(id))).toEqual(expected);
  });
});
