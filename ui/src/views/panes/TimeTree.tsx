// The time tree (years, months, days) and the place tree, each with the menu that hides and collapses.
import { useLayoutEffect, useMemo, useState, type KeyboardEvent } from 'react';
import type { LocationBucket, TimeBucket } from '../../platform/commands';
import {
  otherPlaces,
  placeParents,
  placeSeparator,
  placeTreeRows,
  shownPlaceChildren,
} from '../../model/places';
import { neighbourOfLevel, timeSiblings, timeTreeRows } from '../../model/trees';
import { ContextMenu, MenuItem, MenuSeparator } from '../grid/ContextMenu';
import { PlaceNamesNotice } from './PlaceNamesNotice';
import type { SourcePaneProps } from './sourcePaneProps';
import { Marker, menuCorner, TreeItem } from './treeParts';

export function TimeTree(props: SourcePaneProps & { scroller: React.RefObject<HTMLDivElement | null> }) {
  const { timeBuckets, collapsedTimeKeys, activeTimeKey, scroller } = props;
  // Hidden times last only while the time tree is shown.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ bucket: TimeBucket; x: number; y: number } | null>(null);
  const rows = useMemo(
    () => timeTreeRows(timeBuckets, collapsedTimeKeys, hidden),
    [timeBuckets, collapsedTimeKeys, hidden],
  );
  const monthLabels = useMemo(
    () => new Map(timeBuckets.filter((b) => b.level === 'month').map((b) => [b.key, b.label])),
    [timeBuckets],
  );

  // The active row is kept centred in the scrolling area.
  useLayoutEffect(() => {
    const frame = requestAnimationFrame(() => {
      const area = scroller.current;
      const row = activeTimeKey
        ? area?.querySelector<HTMLElement>(`.tree-row[data-key="${CSS.escape(activeTimeKey)}"]`)
        : null;
      if (!area || !row) return;
      const a = area.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      area.scrollTop = Math.max(0, area.scrollTop + (r.top - a.top) - (a.height - r.height) / 2);
    });
    return () => cancelAnimationFrame(frame);
  }, [activeTimeKey, timeBuckets, collapsedTimeKeys, hidden, scroller]);

  const jump = (e: KeyboardEvent<HTMLDivElement>, bucket: TimeBucket) => {
    if (!e.shiftKey || e.altKey || e.ctrlKey || e.metaKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown'))
      return;
    e.preventDefault();
    e.stopPropagation();
    const next = neighbourOfLevel(timeBuckets, hidden, bucket.key, e.key === 'ArrowDown' ? 1 : -1);
    if (!next) return;
    props.onActivateTime(next.key);
    requestAnimationFrame(() => {
      const row = scroller.current?.querySelector<HTMLElement>(
        `.tree-row[data-key="${CSS.escape(next.key)}"]`,
      );
      row?.focus({ preventScroll: true });
      row?.scrollIntoView({ block: 'nearest' });
    });
  };

  const close = (action: (b: TimeBucket) => void) => () => {
    const bucket = menu?.bucket;
    setMenu(null);
    if (bucket) action(bucket);
  };
  const collapseAll = () =>
    props.onCollapseTimes(
      timeBuckets.filter((b) => b.level !== 'day' && !collapsedTimeKeys.has(b.key)).map((b) => b.key),
    );
  return (
    <>
      <h3 className="tree-heading">ZEIT</h3>
      <div role="group">
        {rows.map((row) => {
          const b = row.item;
          return (
            <div key={b.key} className="time-row" onKeyDownCapture={(e) => jump(e, b)}>
              <TreeItem
                itemKey={b.key}
                level={b.level === 'year' ? 1 : b.level === 'month' ? 2 : 3}
                expanded={row.hasChildren ? row.expanded : undefined}
                indent={row.indent}
                active={b.key === activeTimeKey}
                title={b.level === 'day' ? (monthLabels.get(b.parent_key ?? '') ?? b.label) : b.label}
                marker={
                  b.level === 'day' ? <></> : <Marker row={row} onToggle={() => props.onToggleTime(b.key)} />
                }
                label={b.label}
                count={b.asset_count}
                onActivate={() => props.onActivateTime(b.key)}
                onContextMenu={(x, y) => setMenu({ bucket: b, ...menuCorner(x, y, 220) })}
              />
            </div>
          );
        })}
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={`Zeit ${menu.bucket.label}`} onClose={() => setMenu(null)}>
          <MenuItem
            label="Andere Zeiten ausblenden"
            onSelect={close((b) =>
              setHidden(new Set([...hidden, ...timeSiblings(timeBuckets, b.key).map((s) => s.key)])),
            )}
          />
          <MenuItem label="Alle Zeiten zeigen" onSelect={close(() => setHidden(new Set()))} />
          <MenuSeparator />
          <MenuItem
            label="Unterzeiten einklappen"
            onSelect={close((b) =>
              props.onCollapseTimes(
                timeBuckets
                  .filter((c) => c.parent_key === b.key && c.level !== 'day' && !collapsedTimeKeys.has(c.key))
                  .map((c) => c.key),
              ),
            )}
          />
          <MenuItem label="Alle einklappen" onSelect={close(collapseAll)} />
        </ContextMenu>
      )}
    </>
  );
}

export function PlacesTree(props: SourcePaneProps) {
  const { locationBuckets, collapsedLocationKeys, activeLocationKey } = props;
  // Hidden places last only while the place tree is shown.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ bucket: LocationBucket; x: number; y: number } | null>(null);
  const rows = useMemo(
    () => placeTreeRows(locationBuckets, collapsedLocationKeys, hidden),
    [locationBuckets, collapsedLocationKeys, hidden],
  );
  const close = (action: (b: LocationBucket) => void) => () => {
    const bucket = menu?.bucket;
    setMenu(null);
    if (bucket) action(bucket);
  };
  const collapseAll = () =>
    props.onCollapsePlaces(
      placeParents(locationBuckets, hidden).filter((k) => !collapsedLocationKeys.has(k)),
    );
  return (
    <>
      <h3 className="tree-heading">ORTE</h3>
      {props.placeNames && <PlaceNamesNotice {...props.placeNames} />}
      {locationBuckets.length === 0 && !props.placeNames?.text && !props.placeNames?.running && (
        <p className="pane-hint">Noch keine Orte. Fotos mit GPS-Position oder Adresse erscheinen hier.</p>
      )}
      <div role="group">
        {rows.map((row) => {
          const b = row.item;
          return (
            <TreeItem
              key={b.key}
              itemKey={b.key}
              level={b.key.split(placeSeparator).length}
              expanded={row.hasChildren ? row.expanded : undefined}
              indent={row.indent}
              active={b.key === activeLocationKey}
              title={b.label}
              marker={<Marker row={row} onToggle={() => props.onTogglePlace(b.key)} />}
              label={b.label}
              count={b.asset_count}
              onActivate={() => props.onActivatePlace(b.key)}
              onContextMenu={(x, y) => setMenu({ bucket: b, ...menuCorner(x, y, 190) })}
            />
          );
        })}
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} label={`Ort ${menu.bucket.label}`} onClose={() => setMenu(null)}>
          <MenuItem
            label="Andere Orte ausblenden"
            onSelect={close((b) => setHidden(new Set([...hidden, ...otherPlaces(locationBuckets, b.key)])))}
          />
          <MenuItem label="Alle Orte zeigen" onSelect={close(() => setHidden(new Set()))} />
          <MenuSeparator />
          <MenuItem
            label="Unterorte einklappen"
            onSelect={close((b) =>
              props.onCollapsePlaces(
                shownPlaceChildren(locationBuckets, hidden, b.key)
                  .filter((c) => !collapsedLocationKeys.has(c.key))
                  .map((c) => c.key),
              ),
            )}
          />
          <MenuItem label="Alle einklappen" onSelect={close(collapseAll)} />
        </ContextMenu>
      )}
    </>
  );
}
