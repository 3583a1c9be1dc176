// Holds the back end's command table against the typed command map of platform/commands.ts: every
// registered command must be in the map, and a command both sides know must read exactly the argument
// keys the map gives it. Commands of the map not yet registered are left alone (they answer "not found").
//
// Usage: node check-commands.mjs (--dump BINARY | --table FILE.json) [--map commands.ts]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = dirname(fileURLToPath(import.meta.url));
const option = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const mapFile = option('--map') ?? join(here, '../src/platform/commands.ts');
const table = option('--dump')
  ? JSON.parse(execFileSync(option('--dump'), { encoding: 'utf8', maxBuffer: 1 << 24 }))
  : JSON.parse(readFileSync(option('--table'), 'utf8'));

// The keys of each command's argument type, with intersections and mapped types resolved.
function typedMap(file) {
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  const found = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === 'CommandArgs');
  if (!found) throw new Error(`${file}: no interface CommandArgs`);
  const map = new Map();
  for (const property of checker.getPropertiesOfType(checker.getTypeAtLocation(found))) {
    const type = checker.getTypeOfSymbolAtLocation(property, found);
    map.set(
      property.name,
      checker.getPropertiesOfType(type).map((p) => p.name),
    );
  }
  return map;
}

const map = typedMap(mapFile);
const problems = [];
for (const { name, args } of table) {
  const typed = map.get(name);
  if (!typed) {
    problems.push(`${name}: registered in the back end, missing from the typed map`);
    continue;
  }
  for (const key of args) if (!typed.includes(key)) problems.push(`${name}: key ${key} only in the back end`);
  for (const key of typed)
    if (!args.includes(key)) problems.push(`${name}: key ${key} only in the typed map`);
}
for (const p of problems) console.log(p);
if (problems.length > 0) {
  console.log(`${problems.length} difference(s) between the command table and the typed map`);
  process.exit(1);
}
console.log(`${table.length} registered commands agree with the typed map`);
