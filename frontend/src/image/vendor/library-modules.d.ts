// The modules imageLibraryPlugin.mjs makes of the OpenCV.js package.
declare module 'virtual:image-library' {
  interface LibraryOptions {
    /** Emscripten's hook: instantiate the WebAssembly with `imports`, hand the result to `receive`. */
    instantiateWasm?: (
      imports: WebAssembly.Imports,
      receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void,
    ) => object;
  }
  /** Starts a library instance; the promise resolves with it once it is initialised. */
  const createLibrary: (options?: LibraryOptions) => Promise<unknown>;
  export default createLibrary;
}

declare module 'virtual:image-library/wasm' {
  /** Address of the library's WebAssembly (served as application/wasm). */
  export const wasmUrl: string;
}
