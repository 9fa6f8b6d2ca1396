// The image-processing hook with the real image library and algorithms; the
// preview loader, image decoding and canvas encoding (absent in jsdom) are
// stand-ins the tests release when they want.
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Adjustments, PhotoItem } from '../model/photo';
import type { CV } from './opencv';
import { LIBRARY_LOAD_MS, loadCv, trackMats } from '../../test/opencvNode';

type Gate = { promise: Promise<void>; open: () => void; fail: (e: unknown) => void };
const gate = (): Gate => {
  let open!: () => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
};

const env = vi.hoisted(() => ({
  ready: true,
  libraryGate: null as null | Promise<void>,
  decodeHold: null as null | Promise<void>,
  previewHold: null as null | Promise<void>,
  previewError: null as null | string,
  badDecode: new Set<string>(),
  encoded: 0,
  matToDataURLFails: false,
}));

// The preview loader answers the decoded picture, as the real one does.
vi.mock('../library/thumbnailCache', async () => {
  const { loadImageElement } = await import('./opencv');
  return {
    loadPreviewImage: vi.fn(async ({ photo }: { photo: PhotoItem }) => {
      if (env.previewHold) await env.previewHold;
      if (env.previewError !== null) return { success: false, imageUrl: photo.dataUrl, error: env.previewError || undefined };
      try {
        return { success: true, imageUrl: photo.dataUrl, image: await loadImageElement(photo.dataUrl) };
      } catch {
        return { success: false, imageUrl: photo.dataUrl, error: 'Image data is corrupted or in an unsupported format' };
      }
    }),
  };
});

vi.mock('./opencv', async (importOriginal) => {
  const real = await importOriginal<typeof import('./opencv')>();
  return {
    ...real,
    loadImageLibrary: vi.fn(() => env.libraryGate ?? real.loadImageLibrary()),
    checkImageLibraryReady: vi.fn(() => env.ready && real.checkImageLibraryReady()),
    loadImageElement: vi.fn(async (url: string) => {
      if (env.decodeHold) await env.decodeHold;
      if (env.badDecode.has(url)) throw new Error('Failed to load image');
      const side = url.includes('big') ? 1000 : 8;
      return { naturalWidth: side, naturalHeight: side, src: url } as unknown as HTMLImageElement;
    }),
    imageToMat: vi.fn((image: HTMLImageElement) => {
      const cv = real.requireCv();
      return new cv.Mat(image.naturalHeight, image.naturalWidth, cv.CV_8UC4, new cv.Scalar(90, 120, 150, 255));
    }),
    matToDataURL: vi.fn(() => {
      if (env.matToDataURLFails) throw new Error('Failed to convert Mat to DataURL: no canvas');
      return `data:image/jpeg;base64,rendered${++env.encoded}`;
    }),
  };
});

const { useImageProcessing } = await import('./useImageProcessing');
const opencv = await import('./opencv');
const { loadPreviewImage } = await import('../library/thumbnailCache');

let cv: CV;
let tracker: ReturnType<typeof trackMats>;

beforeAll(async () => {
  cv = await loadCv();
  tracker = trackMats(cv);
}, LIBRARY_LOAD_MS);
afterAll(() => tracker.stop());

beforeEach(() => {
  Object.assign(env, { ready: true, libraryGate: null, decodeHold: null, previewHold: null, previewError: null, encoded: 0, matToDataURLFails: false });
  env.badDecode.clear();
  vi.clearAllMocks();
});
afterEach(() => {
  // Whatever a test did, an ended hook leaves no Mat behind.
  expect(tracker.live()).toBe(0);
});

const photo = (id: string, dataUrl = `data:image/jpeg;base64,${id}`, autoEnhance = false): PhotoItem => ({
  id,
  name: id,
  dataUrl,
  originalDataUrl: dataUrl,
  thumbnailDataUrl: dataUrl,
  operationState: { adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance },
});

function mount(initial: PhotoItem | null) {
  const onChange = vi.fn();
  const onError = vi.fn();
  const hook = renderHook(({ p }: { p: PhotoItem | null }) => useImageProcessing({ photo: p, onAdjustmentsChange: onChange, onError }), {
    initialProps: { p: initial },
  });
  return { hook, onChange, onError };
}

const ADJ: Adjustments = { brightness: 10, contrast: 5, saturation: 0 };

describe('loading the base image', () => {
  it('shows the preview unadjusted, once per photo and preview, and frees its Mat on unmount', async () => {
    const { hook, onChange, onError } = mount(photo('a', 'data:image/jpeg;base64,a', true));
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,a'));
    expect(hook.result.current).toMatchObject({ isImageLibraryReady: true, isProcessing: false, isAutoEnhanced: true });
    expect(tracker.live()).toBe(1);
    const loads = vi.mocked(loadPreviewImage).mock.calls.length;
    hook.rerender({ p: photo('a', 'data:image/jpeg;base64,a', true) });
    expect(loadPreviewImage).toHaveBeenCalledTimes(loads);
    hook.rerender({ p: photo('a', 'data:image/jpeg;base64,cropped') });
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,cropped'));
    expect(tracker.live()).toBe(1);
    // Each preview is decoded once: the hook takes the loader's picture.
    expect(vi.mocked(opencv.loadImageElement).mock.calls.map(([url]) => url)).toEqual(['data:image/jpeg;base64,a', 'data:image/jpeg;base64,cropped']);
    expect(onChange).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
    hook.unmount();
  });

  it('clears everything without a photo and sends nothing', async () => {
    const { hook, onChange, onError } = mount(photo('a'));
    await waitFor(() => expect(hook.result.current.processedImageUrl).not.toBeNull());
    hook.rerender({ p: null });
    expect(hook.result.current).toMatchObject({ processedImageUrl: null, isProcessing: false, isAutoEnhanced: false });
    expect(tracker.live()).toBe(0);
    expect(onChange).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
    hook.unmount();
  });

  it.each([
    ['the preview loader answers an error', () => (env.previewError = 'Invalid Frame Size dimensions'), 'Invalid Frame Size dimensions'],
    ['the preview loader answers no text', () => (env.previewError = ''), 'Failed to load image'],
    ['the preview does not decode', () => env.badDecode.add('data:image/jpeg;base64,a'), 'Image data is corrupted or in an unsupported format'],
  ])('reports when %s', async (_name, arrange, message) => {
    arrange();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { hook, onError } = mount(photo('a'));
    await waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    expect(onError).toHaveBeenCalledWith(`Failed to load image: ${message}. Please try selecting the photo again.`);
    expect(hook.result.current.isProcessing).toBe(false);
    expect(errors).toHaveBeenCalledWith('[ImageProcessing]', 'Failed to load base image:', message);
    errors.mockRestore();
    hook.unmount();
  });
});

describe('adjustments', () => {
  it('renders each new value once and reports it', async () => {
    const { hook, onChange } = mount(photo('a'));
    await waitFor(() => expect(hook.result.current.processedImageUrl).not.toBeNull());
    act(() => hook.result.current.applyAdjustments(ADJ));
    act(() => hook.result.current.applyAdjustments({ ...ADJ }));
    expect(opencv.matToDataURL).toHaveBeenCalledTimes(1);
    expect(hook.result.current).toMatchObject({ processedImageUrl: 'data:image/jpeg;base64,rendered1', currentAdjustments: ADJ, isProcessing: false });
    expect(onChange).toHaveBeenLastCalledWith(ADJ, undefined);
    act(() => hook.result.current.applyAdjustments({ brightness: 0, contrast: 0, saturation: 0 }));
    expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,a');
    expect(tracker.live()).toBe(1);
    hook.unmount();
  });

  it('keeps the previous image when rendering fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { hook, onChange } = mount(photo('a'));
    await waitFor(() => expect(hook.result.current.processedImageUrl).not.toBeNull());
    env.matToDataURLFails = true;
    act(() => hook.result.current.applyAdjustments(ADJ));
    expect(hook.result.current).toMatchObject({ processedImageUrl: 'data:image/jpeg;base64,a', isProcessing: false });
    expect(onChange).not.toHaveBeenCalled();
    expect(errors.mock.calls[0].slice(0, 2)).toEqual(['[ImageProcessing]', 'applyAdjustments failed, keeping previous image:']);
    errors.mockRestore();
    hook.unmount();
  });

  it('before the library is ready: zero shows the base image, others change nothing and say nothing', async () => {
    const library = gate();
    env.libraryGate = library.promise;
    env.ready = false;
    const { hook, onChange, onError } = mount(photo('a'));
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,a'));
    expect(tracker.live()).toBe(0); // no base Mat without the library
    act(() => hook.result.current.applyAdjustments(ADJ));
    await waitFor(() => expect(hook.result.current.isProcessing).toBe(false));
    expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,a');
    expect(onChange).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
    await act(async () => {
      await hook.result.current.autoEnhance();
    });
    expect(onError).toHaveBeenCalledWith('Image Library is not ready. Please wait for initialization to complete.');

    // Once ready, the same preview is loaded again, now with its base Mat.
    env.ready = true;
    await act(async () => library.open());
    await waitFor(() => expect(hook.result.current.isImageLibraryReady).toBe(true));
    await waitFor(() => expect(tracker.live()).toBe(1));
    expect(loadPreviewImage).toHaveBeenCalledTimes(2);
    hook.unmount();
  });

  it('auto enhance reports its values marked, restore goes back to neutral', async () => {
    const { hook, onChange } = mount(photo('a'));
    await waitFor(() => expect(hook.result.current.processedImageUrl).not.toBeNull());
    await act(async () => {
      await hook.result.current.autoEnhance();
    });
    // A flat mid-grey-blue picture: brighter, more contrast, more colour.
    const [adjustments, options] = onChange.mock.calls.at(-1)!;
    expect(options).toEqual({ autoEnhance: true });
    expect(adjustments.contrast).toBe(15);
    expect(hook.result.current).toMatchObject({ isAutoEnhanced: true, currentAdjustments: adjustments });
    act(() => hook.result.current.restoreAutoEnhance());
    expect(onChange).toHaveBeenLastCalledWith({ brightness: 0, contrast: 0, saturation: 0 }, { autoEnhance: false });
    expect(hook.result.current).toMatchObject({ isAutoEnhanced: false, processedImageUrl: 'data:image/jpeg;base64,a' });
    hook.unmount();
  });

  it('rebuilds a lost base Mat once for concurrent callers', async () => {
    const { hook, onChange } = mount(photo('a'));
    await waitFor(() => expect(tracker.live()).toBe(1));
    // Something freed the base Mat behind the hook's back.
    for (const m of trackedLive()) m.delete();
    vi.mocked(opencv.imageToMat).mockClear();
    const hold = gate();
    env.decodeHold = hold.promise;
    act(() => hook.result.current.applyAdjustments(ADJ));
    act(() => hook.result.current.applyAdjustments({ ...ADJ, saturation: 20 }));
    let enhanced!: Promise<void>;
    act(() => {
      enhanced = hook.result.current.autoEnhance();
    });
    await act(async () => {
      hold.open();
      await enhanced;
    });
    expect(opencv.imageToMat).toHaveBeenCalledTimes(1);
    expect(tracker.live()).toBe(1);
    expect(onChange.mock.calls.map((c) => c[1])).toContainEqual({ autoEnhance: true });
    hook.unmount();
  });
});

describe('Mats on every path', () => {
  it('frees what a load finishes after the hook ended', async () => {
    const hold = gate();
    env.decodeHold = hold.promise;
    const { hook, onError } = mount(photo('a'));
    await waitFor(() => expect(opencv.loadImageElement).toHaveBeenCalled());
    hook.unmount();
    await act(async () => hold.open());
    await new Promise((r) => setTimeout(r, 0));
    expect(opencv.imageToMat).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it('switching photos 100 times while loads are in flight keeps only the last one', async () => {
    const hold = gate();
    env.previewHold = hold.promise;
    const { hook, onError } = mount(photo('p0'));
    for (let i = 1; i < 100; i++) hook.rerender({ p: photo(`p${i}`) });
    await act(async () => hold.open());
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe('data:image/jpeg;base64,p99'));
    expect(opencv.imageToMat).toHaveBeenCalledTimes(1);
    expect(tracker.live()).toBe(1);
    expect(onError).not.toHaveBeenCalled();
    hook.unmount();
  });

  it('100 adjustments of a 1000×1000 picture keep one Mat and a steady heap', async () => {
    const { hook } = mount(photo('big', 'data:image/jpeg;base64,big'));
    await waitFor(() => expect(tracker.live()).toBe(1));
    const heap = () => (cv as unknown as { HEAPU8: Uint8Array }).HEAPU8.length;
    let after10 = 0;
    for (let i = 1; i <= 100; i++) {
      act(() => hook.result.current.applyAdjustments({ brightness: i % 2 ? 5 : -5, contrast: i % 7, saturation: i % 3 ? 10 : 0 }));
      if (i === 10) after10 = heap();
    }
    expect(tracker.live()).toBe(1);
    expect(heap()).toBe(after10);
    hook.unmount();
  });
});

function trackedLive() {
  // The hook's base Mat is the only live one the test did not make.
  const live: { delete: () => void }[] = [];
  for (const result of vi.mocked(opencv.imageToMat).mock.results) {
    const mat = result.value as { isDeleted: () => boolean; delete: () => void };
    if (!mat.isDeleted()) live.push(mat);
  }
  return live;
}
