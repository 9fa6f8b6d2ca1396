// Real OpenCV.js in Vitest (Node), through the application's own loader, and a
// tracker of the Mats made while it is on: which of them are still alive.
import { afterAll, beforeAll, expect } from 'vitest';
import { checkImageLibraryReady, loadImageLibrary, requireCv, type CV, type Mat } from '../src/image/opencv';

/** Time allowed for the library to load in a test hook (seconds when the machine is busy). */
export const LIBRARY_LOAD_MS = 120_000;

export async function loadCv(): Promise<CV> {
  try {
    await loadImageLibrary();
  } catch (error) {
    // On a busy machine the load may pass the loader's time-out; it still completes.
    const until = Date.now() + LIBRARY_LOAD_MS;
    while (!checkImageLibraryReady()) {
      if (Date.now() > until) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  return requireCv();
}

/** A Mat of `channels` 8-bit channels whose values come from fill(x, y, channel). */
export function makeMat(cv: CV, width: number, height: number, channels: number, fill: (x: number, y: number, c: number) => number): Mat {
  const type = [cv.CV_8UC1, cv.CV_8UC2, cv.CV_8UC3, cv.CV_8UC4][channels - 1];
  const mat = new cv.Mat(height, width, type);
  const data = mat.data;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      for (let c = 0; c < channels; c++) data[(y * width + x) * channels + c] = fill(x, y, c);
  return mat;
}

/** A deterministic picture with gradients and edges in every channel. */
export function patternMat(cv: CV, width: number, height: number, channels = 4): Mat {
  return makeMat(cv, width, height, channels, (x, y, c) => {
    if (c === 3) return 255 - ((x * 7 + y * 3) % 64);
    const edge = ((x >> 3) + (y >> 3)) % 2 ? 60 : 0;
    return (x * (3 + c) + y * (5 - c) + edge + c * 40) % 256;
  });
}

export function pixelAt(mat: Mat, x: number, y: number): number[] {
  const n = mat.channels();
  const at = (y * mat.cols + x) * n;
  return Array.from(mat.data.subarray(at, at + n));
}

type AnyFn = (...args: unknown[]) => unknown;

/**
 * Records every Mat made through the roads the image code uses (constructor,
 * clone, mat_clone, roi, matFromImageData, getRotationMatrix2D, MatVector.get) until
 * stop(); live() counts those not deleted.
 */
export function trackMats(cv: CV) {
  const made: Mat[] = [];
  const record = <T>(value: T): T => {
    if (value && typeof (value as unknown as Mat).isDeleted === 'function') made.push(value as unknown as Mat);
    return value;
  };
  const target = cv as unknown as Record<string, unknown>;
  const restores: Array<() => void> = [];
  const swap = (owner: Record<string, unknown>, name: string, wrap: (original: AnyFn) => unknown) => {
    const original = owner[name] as AnyFn;
    owner[name] = wrap(original);
    restores.push(() => {
      owner[name] = original;
    });
  };
  swap(target, 'Mat', (original) =>
    new Proxy(original, { construct: (t, args) => record(Reflect.construct(t, args, t)) }),
  );
  const matProto = (cv.Mat as unknown as { prototype: Record<string, unknown> }).prototype;
  for (const name of ['clone', 'mat_clone', 'roi']) swap(matProto, name, (original) => function (this: unknown, ...args: unknown[]) {
    return record(original.apply(this, args));
  });
  for (const name of ['matFromImageData', 'getRotationMatrix2D']) swap(target, name, (original) => (...args: unknown[]) => record(original(...args)));
  const vectorProto = (cv.MatVector as unknown as { prototype: Record<string, unknown> }).prototype;
  swap(vectorProto, 'get', (original) => function (this: unknown, ...args: unknown[]) {
    return record(original.apply(this, args));
  });
  const alive = () => made.filter((mat) => !mat.isDeleted());
  return {
    live: () => alive().length,
    /** The Mats alive now. */
    liveMats: alive,
    made: () => made.length,
    stop: () => {
      while (restores.length) restores.pop()!();
    },
  };
}

/**
 * Loads the library before the calling file's (or describe block's) tests and hands it to
 * `onLoad`. Afterwards frees the Mats given to `keep` and checks that every other Mat made
 * in between was freed. `live()` counts the Mats alive now.
 */
export function withTrackedCv(onLoad: (cv: CV) => void) {
  let tracker: ReturnType<typeof trackMats>;
  const made: Mat[] = [];
  beforeAll(async () => {
    const cv = await loadCv();
    tracker = trackMats(cv);
    onLoad(cv);
  }, LIBRARY_LOAD_MS);
  afterAll(() => {
    made.forEach((mat) => mat.delete());
    // Everything the operations made was freed or handed to the test, which freed it.
    expect(tracker.live()).toBe(0);
    tracker.stop();
  });
  return { keep: (mat: Mat) => (made.push(mat), mat), live: () => tracker.live() };
}
