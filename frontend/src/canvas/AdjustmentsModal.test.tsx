// The adjustments dialog with the real image library: previews from a copy of at
// most 1024 pixels, keeps nothing larger, and frees every Mat when it goes away.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CV, Mat } from '../image/opencv';
import type { PhotoItem } from '../model/photo';
import { loadCv, patternMat, trackMats } from '../../test/opencvNode';

let cv: CV;
const decoded = { width: 1500, height: 1000 };
// The preview answer and the decoding of the picture go on at once unless a test holds them.
const held = { answer: null as Promise<void> | null, decodes: false, loads: [] as Array<() => void>, started: 0 };

vi.mock('../library/thumbnailCache', () => ({
  loadPreviewImage: async ({ photo }: { photo: PhotoItem }) => {
    await held.answer;
    return { success: true, imageUrl: photo.dataUrl };
  },
  thumbnailCache: { getThumbnailFromFile: async () => null },
}));

// jsdom has no pixels: the decoded picture becomes a real Mat of its size, and a
// "data URL" names the Mat it was made from (size and first pixel).
vi.mock('../image/opencv', async (importOriginal) => {
  const real = await importOriginal<typeof import('../image/opencv')>();
  return {
    ...real,
    imageToMat: () => patternMat(cv, decoded.width, decoded.height),
    matToDataURL: (mat: Mat) => {
      if (!real.isLiveMat(mat)) throw new Error('Mat object is invalid or deleted');
      return `data:image/jpeg;base64,${mat.cols}x${mat.rows}:${Array.from(mat.data.subarray(0, 3)).join(',')}`;
    },
  };
});

class DecodedImage {
  crossOrigin = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = decoded.width;
  naturalHeight = decoded.height;
  set src(_url: string) {
    held.started++;
    const load = () => this.onload?.();
    if (held.decodes) held.loads.push(load);
    else setTimeout(load, 0);
  }
}

const { AdjustmentsModal } = await import('./AdjustmentsModal');

const photo = (adjustments?: { brightness: number; contrast: number; saturation: number }): PhotoItem => ({
  id: 'p1',
  name: 'p1.jpg',
  dataUrl: 'data:image/jpeg;base64,original',
  originalDataUrl: '',
  thumbnailDataUrl: '',
  operationState: adjustments ? { adjustments, rotation: 0, autoEnhance: false } : undefined,
});

const previewSrc = () => screen.getByAltText('Preview').getAttribute('src') ?? '';

let tracker: ReturnType<typeof trackMats>;
beforeAll(async () => {
  cv = await loadCv();
  vi.stubGlobal('Image', DecodedImage);
  tracker = trackMats(cv);
});
afterAll(() => {
  tracker.stop();
  vi.unstubAllGlobals();
});
afterEach(() => Object.assign(held, { answer: null, decodes: false, loads: [], started: 0 }));

// Preparing runs on promise jobs alone once nothing is held: a task turn lets all of them run.
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('AdjustmentsModal', () => {
  it.each([
    // decoded size → preview copy size
    [1500, 1000, '1024x683'],
    [800, 600, '800x600'],
  ])('previews a %d×%d picture from a %s copy, keeps nothing larger and frees every Mat', async (w, h, copy) => {
    decoded.width = w;
    decoded.height = h;
    const before = tracker.live();
    const view = render(<AdjustmentsModal photo={photo()} isOpen onClose={() => {}} onApply={() => {}} />);
    await waitFor(() => expect(previewSrc()).toContain(copy));
    const plain = previewSrc();
    fireEvent.change(screen.getByLabelText('Saturation'), { target: { value: '-100' } });
    expect(previewSrc()).toContain(copy);
    expect(previewSrc()).not.toBe(plain);
    const larger = tracker.liveMats().filter((m) => Math.max(m.cols, m.rows) > 1024);
    expect(larger.map((m) => `${m.cols}x${m.rows}`)).toEqual([]);
    view.unmount();
    expect(tracker.live()).toBe(before);
  });

  it('opens with the stored values already shown; Reset and closing store nothing', async () => {
    decoded.width = 1500;
    decoded.height = 1000;
    const onApply = vi.fn();
    const onClose = vi.fn();
    const stored = { brightness: 20, contrast: -10, saturation: 0 };
    const view = render(<AdjustmentsModal photo={photo(stored)} isOpen onClose={onClose} onApply={onApply} />);
    await waitFor(() => expect(previewSrc()).toContain('1024x683'));
    const adjusted = previewSrc();
    expect(screen.getByLabelText('Brightness')).toHaveProperty('value', '20');
    fireEvent.click(screen.getByText('Reset'));
    expect(screen.getByLabelText('Brightness')).toHaveProperty('value', '0');
    expect(previewSrc()).not.toBe(adjusted);
    expect(onApply).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('Contrast'), { target: { value: '15' } });
    fireEvent.click(screen.getByText('Apply'));
    expect(onApply).toHaveBeenCalledWith({ brightness: 0, contrast: 15, saturation: 0 });
    expect(onClose).toHaveBeenCalled();
    view.unmount();
  });

  it('frees the Mats of an earlier opening when it prepares the photo again', async () => {
    const before = tracker.live();
    const props = { photo: photo(), onClose: () => {}, onApply: () => {} };
    const view = render(<AdjustmentsModal {...props} isOpen />);
    await waitFor(() => expect(previewSrc()).toContain('1024x683'));
    const prepared = tracker.live();
    view.rerender(<AdjustmentsModal {...props} isOpen={false} />);
    view.rerender(<AdjustmentsModal {...props} isOpen />);
    await waitFor(() => expect(previewSrc()).toContain('1024x683'));
    await act(async () => {});
    // The second preparation replaced the first one's Mats: nothing piled up.
    expect(tracker.live()).toBe(prepared);
    view.unmount();
    expect(tracker.live()).toBe(before);
  });

  it.each([
    ['before the preview answer arrives', 0],
    ['while the picture decodes', 1],
  ])('going away %s: nothing more is started, nothing is left behind', async (_, decodesBeforeLeaving) => {
    const before = tracker.live();
    let answer = () => {};
    held.answer = new Promise<void>((resolve) => (answer = resolve));
    held.decodes = true;
    const view = render(<AdjustmentsModal photo={photo()} isOpen onClose={() => {}} onApply={() => {}} />);
    if (decodesBeforeLeaving > 0) {
      answer();
      await waitFor(() => expect(held.started).toBe(decodesBeforeLeaving));
    }
    view.unmount();
    answer();
    await nextTask();
    for (const load of held.loads.splice(0)) load();
    await nextTask();
    expect(held.started).toBe(decodesBeforeLeaving);
    expect(tracker.live()).toBe(before);
  });
});
