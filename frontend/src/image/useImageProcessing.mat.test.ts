// The image-processing hook with the real preview loader and image library: the frame
// and mat choice decides the window the canvas draws, not whether the photo loads.
import { renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_MAT_BOARD, type FrameSizeSelection, type PhotoItem } from '../home/types';
import { LIBRARY_LOAD_MS, loadCv, trackMats } from '../../test/opencvNode';

// Image decoding and canvas encoding are absent in jsdom.
vi.mock('./opencv', async (importOriginal) => {
  const real = await importOriginal<typeof import('./opencv')>();
  return {
    ...real,
    loadImageElement: vi.fn(async (url: string) => ({ naturalWidth: 8, naturalHeight: 8, src: url }) as unknown as HTMLImageElement),
    imageToMat: vi.fn((image: HTMLImageElement) => {
      const cv = real.requireCv();
      return new cv.Mat(image.naturalHeight, image.naturalWidth, cv.CV_8UC4, new cv.Scalar(90, 120, 150, 255));
    }),
  };
});

/** An image element that decodes every source it is given. */
class DecodingImage {
  onload: (() => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  set src(_url: string) {
    queueMicrotask(() => this.onload?.());
  }
}

const { useImageProcessing } = await import('./useImageProcessing');

let tracker: ReturnType<typeof trackMats>;
beforeAll(async () => {
  tracker = trackMats(await loadCv());
}, LIBRARY_LOAD_MS);
afterAll(() => tracker.stop());
beforeEach(() => {
  vi.stubGlobal('Image', DecodingImage);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  expect(tracker.live()).toBe(0);
});

const frame = (width_mm: number, height_mm: number) => ({ name: 'f', width_mm, height_mm }) as FrameSizeSelection;
const FOUR_BY_SIX = frame(101.6, 152.4);
const THUMBNAIL = 'data:image/jpeg;base64,thumbnail';
const LARGE = 'data:image/jpeg;base64,large';
const photo = (dataUrl: string): PhotoItem => ({ id: 'p', name: 'p.jpg', dataUrl, originalDataUrl: '', thumbnailDataUrl: '' });

describe('the frame and mat choice while loading a photo', () => {
  it.each([
    ['a mat of exactly half the short side', FOUR_BY_SIX, 2],
    ['a mat wider than the frame', FOUR_BY_SIX, 3],
    ['a mat that fits', FOUR_BY_SIX, 1],
  ])('%s: the thumbnail and then the large preview load with no error', async (_name, size, matWidth) => {
    const onError = vi.fn();
    const hook = renderHook(
      ({ p }: { p: PhotoItem }) => useImageProcessing(p, null, null, size, DEFAULT_MAT_BOARD, matWidth, onError),
      { initialProps: { p: photo(THUMBNAIL) } },
    );
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe(THUMBNAIL));
    hook.rerender({ p: photo(LARGE) });
    await waitFor(() => expect(hook.result.current.processedImageUrl).toBe(LARGE));
    expect(hook.result.current.isProcessing).toBe(false);
    expect(onError).not.toHaveBeenCalled();
    hook.unmount();
  });

  it('a frame with no size is still refused, once', async () => {
    const onError = vi.fn();
    const hook = renderHook(() => useImageProcessing(photo(LARGE), null, null, frame(0, 152.4), DEFAULT_MAT_BOARD, 1, onError));
    await waitFor(() => expect(onError).toHaveBeenCalled());
    expect(onError.mock.calls).toEqual([
      ['Failed to load image: Invalid Frame Size dimensions. Please try selecting the photo again.'],
    ]);
    expect(hook.result.current.processedImageUrl).toBeNull();
    hook.unmount();
  });
});
