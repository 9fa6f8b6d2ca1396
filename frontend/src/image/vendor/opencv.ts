// The page's image library: OpenCV.js with its WebAssembly shipped as a file of
// its own and compiled while it downloads (see imageLibraryPlugin.mjs). The
// default export is a promise of the initialised library instance; importing this
// module starts it, so it is only imported dynamically and lands in a chunk of
// its own.
import { createImageLibrary } from './imageLibrary';

export default createImageLibrary();
