// The media-tool set-up dialog at start: with ffmpeg and ffprobe out of the app's sight (no folder
// chosen, a PATH without them, no fixed folders searched) the window says so; choosing a folder that
// holds both closes the dialog and confirms where they are.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, which } from './harness.mjs';
import { mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-tools-'));
const answers = join(work, 'dialog-answers.json');
// The only programs on the app's PATH: the WebDriver that starts it.
const bin = join(work, 'bin');
const tools = join(work, 'FFmpeg');
for (const d of [bin, tools]) mkdirSync(d, { recursive: true });
symlinkSync(which('WebKitWebDriver'), join(bin, 'WebKitWebDriver'));
for (const tool of ['ffmpeg', 'ffprobe']) symlinkSync(which(tool), join(tools, tool));

const h = new Harness({ app, artifacts, env: { PATH: bin, LUMORA_TOOL_FOLDERS: '', LUMORA_TEST_DIALOG_ANSWERS: answers } });
const scenario = scenarioOf(h, 'ui-tools-');

describe('the media-tool set-up dialog', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('appears at start when the tools are missing, and a folder holding them closes it', async () => {
    const title = await h.waitFor(() => document.querySelector('.ffmpeg-setup-panel h2')?.textContent ?? null, {
      what: 'the set-up dialog',
      timeoutMs: 30000,
    });
    assert.equal(title, 'FFmpeg und FFprobe fehlen');
    const text = await h.run(() => document.querySelector('.ffmpeg-setup-text').textContent);
    assert.match(text.value, /benötigen die kostenlosen Zusatzprogramme FFmpeg und FFprobe/);
    assert.match(text.value, /Wählen Sie jetzt den FFmpeg-Ordner aus/);
    for (const [width, height] of [[1440, 900], [1100, 700]]) {
      await windowSize(h, width, height);
      await h.screenshot(`ui-tools-setup-${width}x${height}`);
    }
    writeFileSync(answers, JSON.stringify([tools]));
    await h.run(() => [...document.querySelectorAll('.ffmpeg-setup-panel button')].find((b) => b.textContent.startsWith('FFmpeg-Ordner auswählen')).click());
    const message = await h.waitFor(() => (document.querySelector('.ffmpeg-setup-panel') ? null : document.querySelector('.message-dialog-text')?.value ?? null), {
      what: 'the dialog closed and the confirmation',
      timeoutMs: 30000,
    });
    assert.match(message, /^FFmpeg und FFprobe sind eingerichtet\./);
    assert.ok(message.includes(`Speicherort: ${tools}`), message);
    // The choice holds for the back-end too: the tools are found now.
    const missing = await h.run(() => window.__LUMORA__.invoke('missing_media_components', {}));
    assert.deepEqual(missing.value, []);
  });
});
