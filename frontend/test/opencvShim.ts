// Vitest stand-in for src/image/vendor/opencv.ts: Vitest's CommonJS interop
// exposes the package's promise as a thenable namespace that cannot be
// awaited, so Node's require loads it instead. Same default export.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export default require('@techstark/opencv-js') as Promise<unknown>;
