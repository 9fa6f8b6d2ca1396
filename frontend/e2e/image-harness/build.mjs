// Builds the image harness page (the image modules on a bare page, the
// library in its own chunk, its WebAssembly beside it, exactly as the application has it) into `outDir`.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { imageLibrary } from '../../imageLibraryPlugin.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function buildImageHarness(outDir) {
  await build({
    root: here,
    configFile: false,
    plugins: [imageLibrary()],
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 20_000 },
  });
}
