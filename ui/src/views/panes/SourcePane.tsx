// The left pane: the tabs of the source side, the folder tree and the time tree, and their menus.
// Everything that defines the grid's scope lives in the main window and comes in as props; the pane
// keeps only its open menus, the inline rename, the folder drag and the hidden sets of the time and
// place trees.
import { useRef } from 'react';
import { formatCount } from '../../model/format';
import type { SourceMode } from '../../model/sort';
import { PaneTitle } from '../main/panes';
import { IPhoneSourceBlock } from './IPhoneSource';
import type { FolderMenuActions, SourcePaneProps } from './sourcePaneProps';
import { moveInTree, TreeItem } from './treeParts';
import { FolderTree } from './FolderTree';
import { PlacesTree, TimeTree } from './TimeTree';

export type { FolderMenuActions, SourcePaneProps };

export function SourcePane(props: SourcePaneProps) {
  const { sourceMode, searchVisible, query } = props;
  const pane = useRef<HTMLElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const searchTitle =
    (searchVisible ? 'Suchfeld ausblenden' : 'Suchfeld einblenden (F)') +
    (query.trim() ? ` · Aktiver Suchbegriff: ${query}` : '');
  const tab = (mode: SourceMode, label: string, extra = '') => (
    <button
      type="button"
      role="tab"
      aria-selected={sourceMode === mode}
      className={`${sourceMode === mode ? 'active' : ''}${extra}`}
      onClick={() => props.onMode(mode)}
    >
      {label}
    </button>
  );
  return (
    <aside
      ref={pane}
      className={`sidebar source-pane${props.dimmed ? ' dimmed' : ''}`}
      aria-label="Quellen"
      onKeyDown={(e) => moveInTree(e, pane.current)}
    >
      <PaneTitle title="Lumora" version={__APP_VERSION__} subtitle={props.catalogName} />
      <div className="nav-tabs" role="tablist">
        {tab('folders', 'Ordner')}
        {tab('iphone', 'iPhone')}
        {props.timeAvailable && tab('time', 'Zeit')}
        {tab('places', 'Orte')}
        <button
          type="button"
          className={`${searchVisible ? 'active' : ''}${query.trim() ? ' marked' : ''}`}
          aria-label={searchVisible ? 'Suchfeld ausblenden' : 'Suchfeld einblenden'}
          title={searchTitle}
          onClick={props.onToggleSearch}
        >
          Suche
        </button>
        {tab('selection', 'Auswahl', props.selectionCount > 0 ? ' warning' : '')}
      </div>
      {sourceMode === 'folders' && (
        <div className="tree-roots">
          <TreeItem
            itemKey=""
            label="Alle Ordner"
            count={props.totalCount}
            active={props.activeFolderPath === null}
            onActivate={() => props.onActivateFolder(null)}
          />
          <div
            role="switch"
            tabIndex={0}
            aria-checked={props.includeSubfolders}
            className="tree-row option-row"
            onClick={props.onToggleSubfolders}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                props.onToggleSubfolders();
              }
            }}
          >
            <span className="tree-marker" aria-hidden="true" />
            <span className="tree-label">Mit Unterordnern</span>
            <span className="tree-count">{props.includeSubfolders ? 'an' : 'aus'}</span>
          </div>
        </div>
      )}
      <div
        ref={scroller}
        className="tree"
        role="tree"
        aria-label={sourceMode === 'time' ? 'Zeit' : sourceMode === 'places' ? 'Orte' : 'Ordner'}
      >
        {sourceMode === 'folders' && <FolderTree {...props} scroller={scroller} />}
        {sourceMode === 'time' && (
          <>
            <TreeItem
              itemKey=""
              label="Alle Zeiten"
              count={props.totalCount}
              active={props.activeTimeKey === null}
              onActivate={() => props.onActivateTime(null)}
            />
            <TimeTree {...props} scroller={scroller} />
          </>
        )}
        {sourceMode === 'places' && (
          <>
            <TreeItem
              itemKey=""
              label="Alle Orte"
              count={props.totalCount}
              active={props.activeLocationKey === null}
              onActivate={() => props.onActivatePlace(null)}
            />
            <PlacesTree {...props} />
          </>
        )}
        {sourceMode === 'iphone' && <IPhoneSourceBlock {...props.iphone} />}
        {sourceMode === 'search' && (
          <div className="pane-hint">
            <strong>Suche</strong>
            <p>Suchfeld oben verwenden. Ergebnis bleibt als eigene Sicht im Grid.</p>
          </div>
        )}
        {sourceMode === 'selection' && (
          <div className="pane-hint">
            <strong>{formatCount(props.selectionCount)} ausgewählt</strong>
            <p>Die temporäre Auswahl bleibt blau markiert und kann rechts in Sammlungen gezogen werden.</p>
          </div>
        )}
      </div>
      <p className="pane-footer">Links filtern, rechts sortieren.</p>
    </aside>
  );
}
