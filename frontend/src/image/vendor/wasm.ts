// The image library's WebAssembly, fetched and compiled once per page (or
// worker). Small and free of the library's script, so the page can start the
// compilation as soon as it starts, before the library itself is loaded.
import { wasmUrl } from 'virtual:image-library/wasm';

let compiled: Promise<WebAssembly.Module> | undefined;

async function compile(): Promise<WebAssembly.Module> {
  // Compiled while it downloads (the scheme serves it as application/wasm).
  const response = fetch(wasmUrl);
  if (typeof WebAssembly.compileStreaming === 'function') return WebAssembly.compileStreaming(response);
  const answer = await response;
  if (!answer.ok) throw new Error(`Failed to fetch ${wasmUrl}: ${answer.status}`);
  return WebAssembly.compile(await answer.arrayBuffer());
}

export function compileImageLibrary(): Promise<WebAssembly.Module> {
  if (!compiled) {
    compiled = compile();
    // A failure reaches whoever waits for the library; an early start alone reports nothing.
    compiled.catch(() => {});
  }
  return compiled;
}
