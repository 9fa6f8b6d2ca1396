import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The native build passes KORVALE_DIST_DIR so each build folder gets its own output.
export default defineConfig({
  plugins: [react()],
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
  },
});
