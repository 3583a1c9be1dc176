// What the source pane is given: the scope of the grid, the trees' contents and the actions of their menus.
import type { FolderEntry, LocationBucket, TimeBucket } from '../../platform/commands';
import type { SourceMode } from '../../model/sort';
import type { FolderWatch } from '../../model/folderOps';
import type { IPhoneSourceProps } from './IPhoneSource';
import type { PlaceNamesNoticeProps } from './PlaceNamesNotice';

export interface FolderMenuActions {
  refresh: (folder: FolderEntry) => void;
  toggleWatch: (folder: FolderEntry) => void;
  searchMissing: () => void;
  reveal: (folder: FolderEntry) => void;
  searchRelocated: (folder: FolderEntry) => void;
  reassign: (folder: FolderEntry) => void;
  rename: (folder: FolderEntry, name: string) => void;
  copyPath: (folder: FolderEntry) => void;
  createSubfolder: (folder: FolderEntry) => void;
  showExcluded: (folder: FolderEntry) => void;
  remove: (folder: FolderEntry) => void;
  move: (folder: FolderEntry, target: FolderEntry) => void;
  hideOthers: (folder: FolderEntry) => void;
  showAll: (folder: FolderEntry) => void;
  collapseChildren: (folder: FolderEntry) => void;
  collapseAll: () => void;
  analyseAudio: (folder: FolderEntry, kind: 'silence' | 'loudness') => void;
  // Absent where the back end cannot prepare editor data.
  analyseVideos?: (folder: FolderEntry) => void;
}

export interface SourcePaneProps {
  // The grid shows the collection side: the active rows here are drawn dimmed.
  dimmed?: boolean;
  // The folder row that cards dragged from the grid would be moved into.
  assetDropTarget?: string | null;
  catalogName: string;
  sourceMode: SourceMode;
  searchVisible: boolean;
  query: string;
  selectionCount: number;
  totalCount: number;
  timeAvailable: boolean;
  folders: readonly FolderEntry[];
  activeFolderPath: string | null;
  includeSubfolders: boolean;
  collapsedFolders: ReadonlySet<string>;
  hiddenFolders: ReadonlySet<string>;
  folderRevealToken: number;
  watches: readonly FolderWatch[];
  timeBuckets: readonly TimeBucket[];
  activeTimeKey: string | null;
  collapsedTimeKeys: ReadonlySet<string>;
  locationBuckets: readonly LocationBucket[];
  activeLocationKey: string | null;
  collapsedLocationKeys: ReadonlySet<string>;
  onMode: (mode: SourceMode) => void;
  onToggleSearch: () => void;
  onActivateFolder: (path: string | null) => void;
  onToggleFolder: (path: string) => void;
  onToggleSubfolders: () => void;
  onActivateTime: (key: string | null) => void;
  onToggleTime: (key: string) => void;
  onCollapseTimes: (keys: string[]) => void;
  onActivatePlace: (key: string | null) => void;
  onTogglePlace: (key: string) => void;
  onCollapsePlaces: (keys: string[]) => void;
  folderMenu: FolderMenuActions;
  iphone: IPhoneSourceProps;
  // Photos of the place tree that have no name yet; absent where the back end cannot tell.
  placeNames?: PlaceNamesNoticeProps;
}
