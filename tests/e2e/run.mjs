// ctest entry: runs every *.test.mjs scenario file here with node's test runner, one file at a time
// (each starts its own X server, driver and app; the harness stops everything it started).
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs'))
  .sort()
  .map((f) => join(here, f));
const stream = run({ files, concurrency: 1, timeout: 240000 });
let failed = false;
stream.on('test:fail', () => (failed = true));
stream.compose(spec).pipe(process.stdout);
stream.on('end', () => process.exit(failed ? 1 : 0));
