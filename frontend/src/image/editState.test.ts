// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { OperationState } from '../model/photo';
import type { CV } from './opencv';
import { applyGeometry, applyGeometryToPreview, cropRectToPixels, getTotalRotation, hasGeometryEdits } from './editState';
import { LIBRARY_LOAD_MS, loadCv, makeMat, pixelAt, trackMats } from '../../test/opencvNode';

const state = (rotation: number, crop?: Partial<NonNullable<OperationState['cropRect']>>): OperationState => ({
  adjustments: { brightness: 0, contrast: 0, saturation: 0 },
  rotation,
  autoEnhance: false,
  cropRect: crop ? { x: 0, y: 0, width: 1, height: 1, rotate: 0, rotated: false, ...crop } : undefined,
});

describe('edit record', () => {
  it.each([
    ['none', null, 0, false],
    ['crop rotate 270', state(0, { rotate: 270 }), 270, true],
    ['90 + 270 is a full turn', state(90, { rotate: 270 }), 0, false],
    ['90 + 270 with a crop that cuts', state(90, { rotate: 270, x: 0.1 }), 0, true],
    ['whole-image crop', state(0, {}), 0, false],
    ['crop wider than the image from 0', state(0, { width: 1.2, height: 1 }), 0, false],
    ['negative base rotation', state(-90), 270, true],
    ['non-finite rotation counts 0', state(NaN, { rotate: Infinity }), 0, false],
    ['non-finite crop fraction is no crop', state(0, { x: NaN, width: 0.5 }), 0, false],
  ])('%s: total %d, geometry edits %s', (_name, s, total, edits) => {
    expect(getTotalRotation(s)).toBe(total);
    expect(hasGeometryEdits(s)).toBe(edits);
  });

  it.each([
    [{ x: 0.25, y: 0.5, width: 0.5, height: 0.5 }, { x: 250, y: 400, width: 500, height: 400 }],
    [{ x: 0.25, y: 0, width: 0.9, height: 1 }, { x: 250, y: 0, width: 750, height: 800 }],
    [{ x: 1.5, y: -1, width: 0, height: 0 }, { x: 999, y: 0, width: 1, height: 1 }],
  ])('crop %o of 1000×800 is %o', (crop, expected) => {
    expect(cropRectToPixels(1000, 800, crop)).toEqual(expected);
  });
});

describe('applyGeometry', () => {
  let cv: CV;
  let tracker: ReturnType<typeof trackMats>;
  beforeAll(async () => {
    cv = await loadCv();
    tracker = trackMats(cv);
  }, LIBRARY_LOAD_MS);
  afterAll(() => {
    expect(tracker.live()).toBe(0);
    tracker.stop();
  });

  it('turns first, then crops fractions of the turned picture', () => {
    // 40×20, left half black, right half white; a quarter turn puts black on top.
    const src = makeMat(cv, 40, 20, 1, (x) => (x < 20 ? 0 : 255));
    const out = applyGeometry(src, state(0, { rotate: 90, x: 0, y: 0.5, width: 1, height: 0.5 }));
    try {
      expect([out.cols, out.rows]).toEqual([20, 20]);
      expect(pixelAt(out, 10, 10)).toEqual([255]);
      out.data.fill(7);
      expect(pixelAt(src, 0, 0)).toEqual([0]); // the input is never shared
    } finally {
      out.delete();
      src.delete();
    }
  });

  it('copies an image without edits, and leaves a preview without edits as it is', async () => {
    const src = makeMat(cv, 4, 3, 4, () => 9);
    const out = applyGeometry(src, state(0, { rotate: 360 }));
    expect(out).not.toBe(src);
    expect([out.cols, out.rows]).toEqual([4, 3]);
    out.delete();
    src.delete();
    expect(await applyGeometryToPreview('data:image/jpeg;base64,AAAA', state(0, {}))).toBe('data:image/jpeg;base64,AAAA');
    expect(await applyGeometryToPreview('blob:x', state(90))).toBe('blob:x');
  });
});
