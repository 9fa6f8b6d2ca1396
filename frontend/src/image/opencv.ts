// Loader of the image library (OpenCV.js) and the helpers that carry pixels
// between image elements, canvases and the library's matrices.
import type * as OpenCV from '@techstark/opencv-js';
import { roundHalfUp } from '../model/units';
import { isLiveMat, newMat, withMats } from './matScope';
import { compileImageLibrary } from './vendor/wasm';

export type CV = typeof OpenCV;
export type Mat = OpenCV.Mat;

// Freeing is the ownership module's, decoding the page's; the helpers are named here with the rest.
export { isLiveMat, safeDeleteMat } from './matScope';
export { loadImageElement } from '../imageElement';

export const LOAD_TIMEOUT_MS = 30_000;
export const BACKGROUND_START_MS = 100;
export const NOT_READY = 'Image Library is not ready';

let loaded = false;
let loading: Promise<void> | null = null;

type CvGlobal = { cv?: unknown };

function globalCv(): CV | undefined {
  return (globalThis as CvGlobal).cv as CV | undefined;
}

function hasCore(instance: unknown): boolean {
  const candidate = instance as { imread?: unknown; Mat?: unknown } | null | undefined;
  return !!candidate && typeof candidate.imread === 'function' && typeof candidate.Mat === 'function';
}

async function importLibrary(): Promise<unknown> {
  try {
    const module = await import('./vendor/opencv');
    return await module.default;
  } catch (error) {
    console.warn('Failed to import OpenCV directly, trying alternative method:', error);
    const existing = globalCv();
    if (existing) return existing;
    throw new Error('Image Library not available through any method');
  }
}

async function loadOnce(): Promise<void> {
  const instance = await importLibrary();
  (globalThis as CvGlobal).cv = instance;
  if (!hasCore(instance)) {
    throw new Error('Image Library core functions are not available after initialization');
  }
  loaded = true;
}

/**
 * Loads the library once per page. Every caller shares the one load; a load
 * slower than LOAD_TIMEOUT_MS rejects the waiting callers but goes on, and
 * once it completes later calls resolve at once. A failed load is not retried.
 */
export function loadImageLibrary(): Promise<void> {
  if (loaded) return Promise.resolve();
  if (loading) return loading;
  loading = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Image Library loading timeout')), LOAD_TIMEOUT_MS);
    loadOnce()
      .then(resolve, (error: unknown) => {
        console.error('Failed to load Image Library:', error);
        reject(error);
      })
      .finally(() => clearTimeout(timer));
  });
  return loading;
}

/**
 * Starts the load shortly after the main script, so the first screen never waits
 * for it. The WebAssembly starts compiling at once, off the page's thread.
 */
export function startImageLibraryInBackground(delayMs = BACKGROUND_START_MS): void {
  void compileImageLibrary();
  setTimeout(() => {
    loadImageLibrary().catch((error: unknown) => {
      console.error('Image Library background initialization failed:', error);
    });
  }, delayMs);
}

/** True when the global library is usable; a usable library found by any road counts as loaded. */
export function checkImageLibraryReady(): boolean {
  if (!hasCore(globalCv())) return false;
  loaded = true;
  return true;
}

/** The library instance, or the refusal "Image Library is not ready". */
export function requireCv(): CV {
  if (!checkImageLibraryReady()) throw new Error(NOT_READY);
  return globalCv() as CV;
}

export const LIBRARY_FAILED = 'The image library could not process the image';

/**
 * Readable text of a failure. The library throws bare numbers (pointers to its
 * C++ exception); those are turned into the exception's message, or a sentence
 * when it has none.
 */
export function errorMessage(error: unknown): string {
  if (typeof error === 'number') {
    const cv = globalCv() as (CV & { exceptionFromPtr?: (ptr: number) => { msg?: string } }) | undefined;
    if (cv && typeof cv.exceptionFromPtr === 'function') {
      try {
        const text = cv.exceptionFromPtr(error)?.msg;
        if (text) return text;
      } catch {
        // fall through to the sentence
      }
    }
    return LIBRARY_FAILED;
  }
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  return String(error);
}

/**
 * A deep copy of a Mat. (The binding's own `clone` is the handle clone of its
 * object system: a second handle to the same pixels, not a copy.)
 */
export function copyMat(mat: Mat): Mat {
  const deep = (mat as Mat & { mat_clone?: () => Mat }).mat_clone;
  if (typeof deep === 'function') return deep.call(mat);
  return newMat(requireCv(), (out) => mat.copyTo(out));
}

/** Shrinks a canvas to nothing so the web view drops its pixels now, not at collection. */
export function releaseCanvas(canvas: HTMLCanvasElement | OffscreenCanvas | null | undefined): void {
  if (!canvas) return;
  canvas.width = 0;
  canvas.height = 0;
}

function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('Cannot get canvas context');
  return context;
}

/** A new four-channel (RGBA) Mat of the pixels of a decoded image or a canvas. */
export function imageToMat(source: HTMLImageElement | HTMLCanvasElement): Mat {
  const cv = requireCv();
  let temporary: HTMLCanvasElement | null = null;
  try {
    let canvas: HTMLCanvasElement;
    if (source instanceof HTMLCanvasElement) {
      canvas = source;
    } else {
      const width = source.naturalWidth || source.width;
      const height = source.naturalHeight || source.height;
      if (!width || !height) throw new Error('Image element has no decoded pixels');
      temporary = document.createElement('canvas');
      temporary.width = width;
      temporary.height = height;
      context2d(temporary).drawImage(source, 0, 0, width, height);
      canvas = temporary;
    }
    const pixels = context2d(canvas).getImageData(0, 0, canvas.width, canvas.height);
    return withMats((mats) => {
      const fromImageData = typeof cv.matFromImageData === 'function';
      const made: Mat | null = fromImageData ? cv.matFromImageData(pixels) : new cv.Mat(pixels.height, pixels.width, cv.CV_8UC4);
      if (!made) throw new Error('Failed to create Mat from pixels');
      const mat = mats.own(made);
      if (!fromImageData) mat.data.set(pixels.data);
      if (mat.isDeleted() || mat.empty()) throw new Error('Failed to create Mat from pixels');
      return mats.release(mat);
    });
  } finally {
    releaseCanvas(temporary);
  }
}

/** Draws a 1-, 3- or 4-channel Mat on a canvas, which takes the Mat's size. */
export function drawMatToCanvas(mat: Mat, canvas: HTMLCanvasElement): void {
  const cv = requireCv();
  withMats((mats) => {
    const channels = mat.channels();
    let source = mat;
    if (channels !== 4) {
      source = mats.own(new cv.Mat());
      cv.cvtColor(mat, source, channels === 3 ? cv.COLOR_RGB2RGBA : cv.COLOR_GRAY2RGBA);
    }
    canvas.width = source.cols;
    canvas.height = source.rows;
    cv.imshow(canvas, source);
  });
}

/** Encodes a 1-, 3- or 4-channel Mat as a data URL through a canvas. */
export function matToDataURL(mat: Mat, mimeType = 'image/jpeg', quality = 0.9): string {
  requireCv();
  if (!isLiveMat(mat)) throw new Error('Mat object is invalid or deleted');
  try {
    const canvas = document.createElement('canvas');
    drawMatToCanvas(mat, canvas);
    return canvas.toDataURL(mimeType, quality);
  } catch (error) {
    console.error('matToDataURL failed:', error);
    throw new Error('Failed to convert Mat to DataURL: ' + errorMessage(error));
  }
}

/** A new Mat whose longer side is at most maxSide (area resampling; never enlarges). */
export function resizeToMaxSide(mat: Mat, maxSide: number): Mat {
  const cv = requireCv();
  const longer = Math.max(mat.cols, mat.rows);
  if (longer <= maxSide) return copyMat(mat);
  const scale = maxSide / longer;
  const size = new cv.Size(roundHalfUp(mat.cols * scale), roundHalfUp(mat.rows * scale));
  return newMat(cv, (out) => cv.resize(mat, out, size, 0, 0, cv.INTER_AREA));
}

/**
 * A new Mat of exactly width × height. Without an interpolation, reductions
 * use area resampling and enlargements Lanczos.
 */
export function resizeToSize(mat: Mat, width: number, height: number, interpolation?: number): Mat {
  const cv = requireCv();
  if (mat.cols === width && mat.rows === height) return copyMat(mat);
  let mode = interpolation;
  if (mode === undefined) {
    const scale = Math.min(width / mat.cols, height / mat.rows);
    mode = scale < 1 ? cv.INTER_AREA : (cv.INTER_LANCZOS4 ?? cv.INTER_CUBIC);
  }
  return newMat(cv, (out) => cv.resize(mat, out, new cv.Size(width, height), 0, 0, mode));
}

export interface Logger {
  debug: (...args: unknown[]) => void;
  info: (...args: unknown[]) => void;
  warn: (...args: unknown[]) => void;
  error: (...args: unknown[]) => void;
  time: (...args: unknown[]) => void;
  timeEnd: (...args: unknown[]) => void;
  debugIf: (...args: unknown[]) => void;
  group: (...args: unknown[]) => void;
  groupEnd: (...args: unknown[]) => void;
}

/** A logger whose warnings and errors carry "[tag]"; the other levels print nothing. */
export function createLogger(tag: string): Logger {
  const quiet = () => {};
  return {
    debug: quiet,
    info: quiet,
    time: quiet,
    timeEnd: quiet,
    debugIf: quiet,
    group: quiet,
    groupEnd: quiet,
    warn: (...args: unknown[]) => console.warn(`[${tag}]`, ...args),
    error: (...args: unknown[]) => console.error(`[${tag}]`, ...args),
  };
}
