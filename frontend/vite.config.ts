import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import { imageLibrary } from './imageLibraryPlugin.mjs';

// One version for the program and the page: the project version in CMakeLists.txt.
function projectVersion(): string {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /project\(\s*korvale\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)/i.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project version');
  return found[1];
}

// The native build passes KORVALE_DIST_DIR so each build folder gets its own output.
export default defineConfig({
  plugins: [react(), imageLibrary()],
  define: { __APP_VERSION__: JSON.stringify(projectVersion()) },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: process.env.KORVALE_DIST_DIR || 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    setupFiles: ['./test/setup.ts'],
    testTimeout: 60_000,
    // The image library through Node's require (see test/opencvShim.ts).
    alias: [{ find: /^\.\/vendor\/opencv$/, replacement: fileURLToPath(new URL('./test/opencvShim.ts', import.meta.url)) }],
  },
});
