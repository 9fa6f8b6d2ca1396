// The application's version, put in at build time from the project version in
// CMakeLists.txt (see vite.config.ts), so the page and the program never differ.
declare const __APP_VERSION__: string;

export const APP_VERSION: string = __APP_VERSION__;
