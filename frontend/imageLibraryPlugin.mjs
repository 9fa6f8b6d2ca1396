// Vite plugin: the image library (the OpenCV.js package) as a small script
// module plus its WebAssembly as a file of its own. The package carries the
// WebAssembly inside its script as ~11 MB of base64 text, which the engine has
// to parse as script and decode before it can even start compiling; as a file
// served as application/wasm it is compiled while it downloads.
//
// `virtual:image-library` exports the package's module factory (default);
// `virtual:image-library/wasm` exports `wasmUrl`, the address of the
// WebAssembly: an asset of the build, or a path the development server answers.
// The address is a module of its own so that the page can start compiling the
// WebAssembly before it loads the factory's chunk.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const FACTORY_ID = 'virtual:image-library';
const WASM_ID = 'virtual:image-library/wasm';
const DEV_WASM_PATH = '/@image-library/opencv.wasm';

// The layout of the pinned package (4.11.0-release.1): a UMD wrapper around the
// Emscripten factory `var cv = (() => {...})();`, whose findWasmBinary returns
// the WebAssembly as a data URL.
const FACTORY_START = 'var cv = (() => {';
const FACTORY_END = "\nif (typeof exports === 'object' && typeof module === 'object')";
const EMBEDDED_WASM = /var f="data:application\/octet-stream;base64,([A-Za-z0-9+/]+={0,2})"/;

/** Splits the package's script into the factory's source (without the data URL) and the WebAssembly bytes. */
export function splitImageLibrary(source) {
  const start = source.indexOf(FACTORY_START);
  const end = source.indexOf(FACTORY_END);
  const embedded = EMBEDDED_WASM.exec(source);
  if (start < 0 || end < start || !embedded || embedded.index < start || embedded.index > end) {
    throw new Error('the OpenCV.js package is not laid out as this build expects (factory and embedded WebAssembly)');
  }
  const wasm = Buffer.from(embedded[1], 'base64');
  if (wasm.subarray(0, 4).toString('latin1') !== '\0asm') {
    throw new Error('the data URL embedded in the OpenCV.js package is not WebAssembly');
  }
  const factory = source.slice(start, end).replace(embedded[0], 'var f=""');
  return { factory, wasm };
}

export function imageLibrary() {
  let split;
  let command;
  const library = () => {
    if (!split) {
      const require = createRequire(import.meta.url);
      split = splitImageLibrary(readFileSync(require.resolve('@techstark/opencv-js'), 'utf8'));
    }
    return split;
  };
  return {
    name: 'korvale-image-library',
    configResolved(config) {
      command = config.command;
    },
    resolveId(id) {
      return id === FACTORY_ID || id === WASM_ID ? '\0' + id : null;
    },
    load(id) {
      if (id === '\0' + FACTORY_ID) return `${library().factory}\nexport default cv;\n`;
      if (id !== '\0' + WASM_ID) return null;
      let url = JSON.stringify(DEV_WASM_PATH);
      if (command === 'build') {
        const ref = this.emitFile({ type: 'asset', name: 'opencv.wasm', source: library().wasm });
        url = `import.meta.ROLLUP_FILE_URL_${ref}`;
      }
      return `export const wasmUrl = ${url};\n`;
    },
    configureServer(server) {
      server.middlewares.use(DEV_WASM_PATH, (_request, response) => {
        response.setHeader('Content-Type', 'application/wasm');
        response.end(library().wasm);
      });
    },
  };
}
