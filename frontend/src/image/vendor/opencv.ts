// The library's own module, re-exported from a local one: a bare dynamic
// import of the package breaks in production builds ("Promise.prototype.then
// called on incompatible receiver"), this indirection does not. Its default
// export is a promise of the initialised library instance. Imported only
// dynamically, so the library lands in a chunk of its own.
import cvReady from '@techstark/opencv-js';

export default cvReady as unknown as Promise<unknown>;
