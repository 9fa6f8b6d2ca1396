#!/usr/bin/env node
// For tests outside Node (the real program's web view): builds the image
// harness into OUT/harness and writes the edited-page photos as data URLs to
// OUT/edited-photos.json.
//   node frontend/e2e/image-harness/prepare.mjs OUT
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { buildImageHarness } from './build.mjs';
import { makeEditedPhotos } from './fixtures.mjs';

const out = path.resolve(process.argv[2] ?? '');
if (!process.argv[2]) {
  console.error('usage: prepare.mjs OUT');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
await buildImageHarness(path.join(out, 'harness'));
writeFileSync(path.join(out, 'edited-photos.json'), JSON.stringify(makeEditedPhotos(out)));
