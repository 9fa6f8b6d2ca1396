// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_MAT_BOARD, frameFollowsImage, matBorderMm, matWindow, printPreviewFrameSize, stageFrameMm } from './frame';

const frame8x10 = { name: '8×10"', width_mm: 203.2, height_mm: 254, width_inches: 8, height_inches: 10 };

describe('frame orientation follows the photo', () => {
  it.each([
    [frame8x10, { width: 1500, height: 1000 }, true],
    [frame8x10, { width: 1000, height: 1500 }, false],
    [{ width_mm: 254, height_mm: 254 }, { width: 1500, height: 1000 }, false],
    [{ width_mm: 254, height_mm: 203.2 }, { width: 1500, height: 1000 }, false],
  ])('%o with %o → %s', (frame, image, turned) => {
    expect(frameFollowsImage(frame, image)).toBe(turned);
  });

  it.each([
    ['as it is', frame8x10, false, {}, { width: 203.2, height: 254 }],
    ['turned', frame8x10, true, {}, { width: 254, height: 203.2 }],
    ['the default frame for one without size', { name: 'x', width_mm: 0 }, false, {}, { width: 203.2, height: 254 }],
    [
      'the paper by its orientation in the print view',
      printPreviewFrameSize({ paper_width_mm: 215.9, paper_height_mm: 279.4 }),
      false,
      { orientation: 'Landscape', paper_width_mm: 215.9, paper_height_mm: 279.4 },
      { width: 279.4, height: 215.9 },
    ],
  ])('the shown frame is %s', (_, frame, landscape, settings, size) => {
    expect(stageFrameMm(frame, landscape, settings)).toEqual(size);
  });
});

describe('mat opening', () => {
  it.each([
    // size, border, opening
    [{ width: 200, height: 300 }, 40, { x: 40, y: 40, width: 120, height: 220 }],
    [{ width: 200, height: 300 }, 0, { x: 0, y: 0, width: 200, height: 300 }],
    // Half a side or more: an empty window in the middle of that side, never a negative size.
    [{ width: 100, height: 300 }, 50, { x: 50, y: 50, width: 0, height: 200 }],
    [{ width: 100, height: 300 }, 500, { x: 50, y: 150, width: 0, height: 0 }],
  ])('%o with a %d border', (size, border, opening) => {
    expect(matWindow(size, border)).toEqual(opening);
  });

  it.each([
    [DEFAULT_MAT_BOARD, 2, 50.8],
    [DEFAULT_MAT_BOARD, 0, 0],
    [null, 2, 0],
    [DEFAULT_MAT_BOARD, Number.NaN, 0],
    [DEFAULT_MAT_BOARD, -1, 0],
  ])('board %o, %d in: %d mm a side', (board, inches, mm) => {
    expect(matBorderMm(board, inches)).toBeCloseTo(mm, 9);
  });
});
