// The party player's buttons in the toolbar (list mode, the way tracks meet, loudness) and its compact
// transport in the status line.
import runIcon from '../../assets/party-run.png';
import cutIcon from '../../assets/party-cut.png';
import dipIcon from '../../assets/party-dip.png';
import crossfadeIcon from '../../assets/party-crossfade.png';
import type { AssetRecord } from '../../platform/commands';
import { durationSeconds, nextPartyMode, partyModeTexts, type PartyMode } from '../../model/party';
import type { PartyPlayback, PartyState } from '../../state/media/partyPlayback';
import { MediaTransport } from '../viewer/MediaTransport';
import { useStorePart } from './useStore';

const modeIcons: Record<PartyMode, string> = {
  run: runIcon,
  cut: cutIcon,
  dip: dipIcon,
  crossfade: crossfadeIcon,
};

const listModeOf = (s: PartyState) => s.listMode;
const modeOf = (s: PartyState) => s.mode;
const loudnessOf = (s: PartyState) => s.loudness;

// The buttons read only the switches they show: a start, the list or the time redraw none of them.
export function PartyButtons({ party }: { party: PartyPlayback }) {
  const state = {
    listMode: useStorePart(party.state, listModeOf),
    mode: useStorePart(party.state, modeOf),
    loudness: useStorePart(party.state, loudnessOf),
  };
  const list = state.listMode
    ? 'Modus: ganze Liste ab dem gestarteten Track'
    : 'Modus: nur den gestarteten Track';
  const mode = partyModeTexts[state.mode];
  return (
    <div className="party-buttons">
      <button
        type="button"
        className={`secondary list-play-toggle${state.listMode ? ' playing' : ''}`}
        title={list}
        aria-label={list.replace(':', '')}
        aria-pressed={state.listMode}
        onClick={() => party.setListMode(!state.listMode)}
      >
        <span aria-hidden="true">{state.listMode ? '▶▶' : '▶1'}</span>
      </button>
      <button
        type="button"
        className="secondary party-mode-toggle"
        data-mode={state.mode}
        title={`${mode.title} · nächster Modus`}
        aria-label={mode.label}
        onClick={() => party.setMode(nextPartyMode(state.mode))}
      >
        <img src={modeIcons[state.mode]} alt="" width={24} height={24} />
      </button>
      <button
        type="button"
        className={`secondary loudness-toggle${state.loudness ? ' playing' : ''}`}
        title={state.loudness ? 'Lautheit angleichen: an' : 'Lautheit angleichen: aus'}
        aria-label="Lautheit angleichen"
        aria-pressed={state.loudness}
        onClick={() => party.setLoudness(!state.loudness)}
      >
        <span aria-hidden="true">LU</span>
      </button>
    </div>
  );
}

// The transport for the focused audio file: the playing track's time, or another file at its start.
export function PartyTransport(props: {
  party: PartyPlayback;
  asset: AssetRecord;
  position: number;
  seekStep: number;
}) {
  const { party, asset } = props;
  // Another track's time or list redraws nothing here.
  const current = useStorePart(party.state, (s) => s.currentId === asset.id);
  const time = useStorePart(party.state, (s) => (s.currentId === asset.id ? s.time : null));
  const playing = useStorePart(party.state, (s) => s.currentId === asset.id && s.playing);
  return (
    <div className="party-transport">
      <MediaTransport
        compact
        currentTime={time ? time.currentTime : 0}
        duration={time?.duration || durationSeconds(asset.audio_duration)}
        playing={playing}
        seekStep={props.seekStep}
        onToggle={() => party.playFromGrid(asset, props.position)}
        onSeek={(delta) => current && party.seekAudioBy(delta)}
        onSetTime={(t) => current && party.seekAudioTo(t)}
      />
    </div>
  );
}
