// Child processes end with the application: a stand-in ffmpeg that never answers is started by the
// real app through a command, then the app is killed (by SIGTERM, and by SIGKILL, which no handler
// sees) and the stand-in must be gone with it instead of running on under init.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const tools = mkdtempSync(join(tmpdir(), 'lumora-e2e-tools-'));
const pidFile = join(tools, 'ffmpeg.pid');
writeFileSync(join(tools, 'ffmpeg'), `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 60\n`);
chmodSync(join(tools, 'ffmpeg'), 0o755);

// State and parent of a process from /proc/<pid>/stat (the fields after the command name), or null.
const stat = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, parent] = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state, parent: Number(parent) };
  } catch {
    return null;
  }
};
// A process that exists and is not a zombie.
const alive = (pid) => {
  const s = stat(pid);
  return s !== null && s.state !== 'Z';
};

async function killAppMidChild(signal) {
  rmSync(pidFile, { force: true });
  const h = new Harness({ app, artifacts, env: { PATH: `${tools}:${process.env.PATH}` } });
  try {
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    // The check waits for the stand-in; the scenario does not wait for the check.
    const asked = await h.run(() => {
      window.__LUMORA__.invoke('require_ffmpeg').catch(() => {});
      return true;
    });
    assert.equal(asked.ok, true);
    let standIn = 0;
    for (let i = 0; i < 100 && !standIn; i++) {
      if (existsSync(pidFile)) standIn = Number(readFileSync(pidFile, 'utf8').trim());
      if (!standIn) await sleep(100);
    }
    assert.ok(standIn > 0, 'the stand-in ffmpeg was started');
    assert.equal(alive(standIn), true);
    const lumora = stat(standIn).parent;
    assert.match(readFileSync(`/proc/${lumora}/cmdline`, 'utf8'), /lumora/);
    process.kill(lumora, signal);
    for (let i = 0; i < 50 && alive(standIn); i++) await sleep(100);
    assert.equal(alive(standIn), false, `the stand-in outlived the app killed by ${signal}`);
  } finally {
    await h.stop();
  }
}

describe('child processes end with the app', () => {
  after(() => rmSync(tools, { recursive: true, force: true }));
  test('SIGTERM to the app ends a running stand-in ffmpeg', () => killAppMidChild('SIGTERM'));
  test('SIGKILL to the app ends a running stand-in ffmpeg', () => killAppMidChild('SIGKILL'));
});
