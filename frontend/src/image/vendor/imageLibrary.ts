// A library instance over compiled WebAssembly, from the OpenCV.js factory (see
// imageLibraryPlugin.mjs). No side effects: a worker may import it and pass a
// module the page compiled (modules can be posted), so it compiles nothing itself.
import createLibrary from 'virtual:image-library';
import { compileImageLibrary } from './wasm';

export { compileImageLibrary };

/** A new, initialised library instance. */
export function createImageLibrary(module: WebAssembly.Module | Promise<WebAssembly.Module> = compileImageLibrary()): Promise<unknown> {
  let fail: (error: unknown) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = reject;
  });
  const ready = createLibrary({
    // The factory's own failures reject `ready`; a failure of this asynchronous
    // hook would otherwise leave it pending for ever.
    instantiateWasm(imports, receive) {
      Promise.resolve(module)
        .then(async (wasm) => receive(await WebAssembly.instantiate(wasm, imports), wasm))
        .catch(fail);
      return {};
    },
  });
  return Promise.race([ready, failed]);
}
