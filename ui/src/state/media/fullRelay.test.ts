// The main window's side of the full-screen window when the viewer opens it on a song.
import { expect, test } from 'vitest';
import { asset } from '../../test/fixtures';
import { windowModel } from '../../test/windowModel';

const song = (id: number) => asset(id, { extension: 'mp3', filename: `lied-${id}.mp3` });

// The viewer shows song 4 at 3 s, playing; the window's player holds `track` (or nothing).
test.each<[string, number | null, boolean, string]>([
  [
    'the song the player has, playing: it stays there',
    4,
    true,
    'mediaTime=12.5&mediaPlaying=1&externalAudio=1',
  ],
  [
    'the song the player has, paused: mirrored as paused',
    4,
    false,
    'mediaTime=12.5&mediaPlaying=0&externalAudio=1',
  ],
  [
    "another song in the player: the viewer's own time",
    9,
    true,
    'mediaTime=3&mediaPlaying=1&externalAudio=0',
  ],
  ["no track: the viewer's own time", null, false, 'mediaTime=3&mediaPlaying=1&externalAudio=0'],
])('F in the viewer on a song — %s', async (_, track, playing, expected) => {
  const { w, platform, showList } = windowModel({ asset_data: ({ id }: { id: number }) => song(id) });
  showList();
  w.opening.gridOpen(song(4), 3);
  w.party.state.update((s) => ({
    ...s,
    currentId: track,
    currentAsset: track === null ? null : song(track),
    playing,
    time: { currentTime: 12.5, duration: 30 },
  }));
  await w.fullRelay.openFromViewer(3, true);
  expect(platform.windows.get('full')?.url).toContain(expected);
});
