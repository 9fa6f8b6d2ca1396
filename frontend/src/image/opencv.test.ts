// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCv, makeMat } from '../../test/opencvNode';

type Loader = typeof import('./opencv');
const g = globalThis as { cv?: unknown };
const fakeCv = () => ({ imread: () => {}, Mat: function Mat() {} });

/** A fresh loader whose library module answers `library` (a promise of the instance, or a throw). */
async function freshLoader(library: () => Promise<unknown>): Promise<{ loader: Loader; imports: () => number }> {
  vi.resetModules();
  let count = 0;
  vi.doMock('./vendor/opencv', () => {
    count++;
    return { default: library() };
  });
  return { loader: await import('./opencv'), imports: () => count };
}

describe('loader', () => {
  beforeEach(() => {
    delete g.cv;
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.doUnmock('./vendor/opencv');
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete g.cv;
  });

  it('shares one load; afterwards resolves at once without the module', async () => {
    let resolve!: (v: unknown) => void;
    const { loader, imports } = await freshLoader(() => new Promise((r) => (resolve = r)));
    const first = loader.loadImageLibrary();
    expect(loader.loadImageLibrary()).toBe(first);
    expect(loader.checkImageLibraryReady()).toBe(false);
    await vi.waitFor(() => expect(imports()).toBe(1));
    const instance = fakeCv();
    resolve(instance);
    await first;
    expect(g.cv).toBe(instance);
    expect(loader.checkImageLibraryReady()).toBe(true);
    await loader.loadImageLibrary();
    expect(imports()).toBe(1);
  });

  it('times out after 30 s for every caller, and a late success still counts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let resolve!: (v: unknown) => void;
    const { loader } = await freshLoader(() => new Promise((r) => (resolve = r)));
    const first = loader.loadImageLibrary();
    const second = loader.loadImageLibrary();
    const outcome = Promise.allSettled([first, second]);
    await vi.advanceTimersByTimeAsync(29_999);
    await vi.advanceTimersByTimeAsync(1);
    for (const r of await outcome) expect(r).toMatchObject({ status: 'rejected', reason: new Error('Image Library loading timeout') });
    await expect(loader.loadImageLibrary()).rejects.toThrow('Image Library loading timeout');
    resolve(fakeCv());
    await vi.waitFor(() => expect(loader.checkImageLibraryReady()).toBe(true));
    await expect(loader.loadImageLibrary()).resolves.toBeUndefined();
  });

  it.each([
    ['the module fails, no global library', () => Promise.reject(new Error('chunk missing')), undefined, 'Image Library not available through any method', true],
    ['the instance lacks its core', () => Promise.resolve({ Mat: function Mat() {} }), undefined, 'Image Library core functions are not available after initialization', false],
    ['the module fails, a global library exists', () => Promise.reject(new Error('chunk missing')), fakeCv(), null, true],
  ])('when %s', async (_name, library, existing, message, warns) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (existing) g.cv = existing;
    const { loader } = await freshLoader(library);
    if (message) {
      await expect(loader.loadImageLibrary()).rejects.toThrow(message);
      expect(error).toHaveBeenCalledWith('Failed to load Image Library:', new Error(message));
      // A failed load is not tried again.
      await expect(loader.loadImageLibrary()).rejects.toThrow(message);
    } else {
      await expect(loader.loadImageLibrary()).resolves.toBeUndefined();
      expect(g.cv).toBe(existing);
    }
    expect(warn.mock.calls.map((c) => c[0])).toEqual(warns ? ['Failed to import OpenCV directly, trying alternative method:'] : []);
  });

  it('starts in the background 100 ms after start and only logs a failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { loader, imports } = await freshLoader(() => Promise.reject(new Error('broken')));
    loader.startImageLibraryInBackground();
    await vi.advanceTimersByTimeAsync(99);
    expect(imports()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('Image Library background initialization failed:', new Error('Image Library not available through any method')),
    );
  });

  it('refuses every helper before the library is ready', async () => {
    const { loader } = await freshLoader(() => new Promise(() => {}));
    const mat = {} as never;
    for (const call of [() => loader.resizeToMaxSide(mat, 10), () => loader.resizeToSize(mat, 1, 1), () => loader.matToDataURL(mat), () => loader.copyMat(mat)]) {
      expect(call).toThrow('Image Library is not ready');
    }
  });
});

describe('Mat helpers', () => {
  it.each([
    ['longer side to 1024', 4000, 3000, (l: Loader, m: never) => l.resizeToMaxSide(m, 1024), 1024, 768, 'INTER_AREA'],
    ['no enlargement', 4000, 3000, (l: Loader, m: never) => l.resizeToMaxSide(m, 4000), 4000, 3000, null],
    ['taller: Lanczos', 1000, 500, (l: Loader, m: never) => l.resizeToSize(m, 1000, 800), 1000, 800, 'INTER_LANCZOS4'],
    ['smaller: area', 1000, 500, (l: Loader, m: never) => l.resizeToSize(m, 500, 250), 500, 250, 'INTER_AREA'],
    ['same size: copy', 1000, 500, (l: Loader, m: never) => l.resizeToSize(m, 1000, 500), 1000, 500, null],
  ])('resize: %s', async (_name, w, h, operation, ow, oh, interpolation) => {
    const cv = await loadCv();
    const loader = await import('./opencv');
    const resize = vi.spyOn(cv, 'resize');
    const src = makeMat(cv, w, h, 1, () => 5);
    const out = operation(loader, src as never);
    try {
      expect([out.cols, out.rows]).toEqual([ow, oh]);
      expect(out).not.toBe(src);
      if (interpolation) expect(resize.mock.calls[0][5]).toBe(cv[interpolation as 'INTER_AREA']);
      else expect(resize).not.toHaveBeenCalled();
    } finally {
      out.delete();
      src.delete();
      resize.mockRestore();
    }
  });

  it('turns the library\'s numeric exceptions into their text', async () => {
    const cv = await loadCv();
    const { errorMessage } = await import('./opencv');
    const src = new cv.Mat(2, 2, cv.CV_8UC1);
    const dst = new cv.Mat();
    let thrown: unknown;
    try {
      cv.cvtColor(src, dst, cv.COLOR_RGB2HSV);
    } catch (error) {
      thrown = error;
    } finally {
      src.delete();
      dst.delete();
    }
    expect(typeof thrown).toBe('number');
    expect(errorMessage(thrown)).toMatch(/scn|Invalid number of channels/);
    // A library without the exception's reader, or whose reader fails, still gives a sentence.
    const library = cv as unknown as { exceptionFromPtr: unknown };
    const reader = library.exceptionFromPtr;
    try {
      for (const other of [undefined, () => ({ msg: '' }), () => { throw new Error('no such exception'); }]) {
        library.exceptionFromPtr = other;
        expect(errorMessage(thrown)).toBe('The image library could not process the image');
      }
    } finally {
      library.exceptionFromPtr = reader;
    }
  });
});
