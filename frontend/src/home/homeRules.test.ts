import { describe, expect, it } from 'vitest';
import { DEFAULT_FRAME_SIZE, DEFAULT_MAT_BOARD } from '../model/frame';
import { choosePrinterName, printPhotoArea, validMatWidth } from './homeRules';

const printer = (name: string, is_default = false) => ({ name, status: 'Ready', is_default });

describe('home page rules', () => {
  it.each([
    ['Office', [printer('Office'), printer('Photo', true)], 'Office'],
    ['Gone', [printer('Office'), printer('Photo', true)], 'Photo'],
    ['', [printer('Office'), printer('Photo', true)], 'Photo'],
    ['Gone', [printer('Office')], 'Gone'],
    ['office', [printer('Office')], 'office'],
  ])('printer %s among the installed ones -> %s', (current, list, chosen) => {
    expect(choosePrinterName(current, list)).toBe(chosen);
  });

  it.each([
    [{ innerX_mm: 0, innerY_mm: 0, innerWidth_mm: 120, innerHeight_mm: 160 }, DEFAULT_MAT_BOARD, 1, { width: 120, height: 160 }],
    [{ innerX_mm: 0, innerY_mm: 0, innerWidth_mm: 0, innerHeight_mm: 160 }, DEFAULT_MAT_BOARD, 1, { width: 152.4, height: 203.2 }],
    [null, null, 1, { width: 203.2, height: 254 }],
    [null, DEFAULT_MAT_BOARD, 5, { width: 1, height: 1 }],
  ])('photo area from viewport %o, board, width %s', (viewport, board, width, area) => {
    const got = printPhotoArea(viewport, DEFAULT_FRAME_SIZE, board, width)!;
    expect(got.width).toBeCloseTo(area.width, 6);
    expect(got.height).toBeCloseTo(area.height, 6);
  });

  it.each([[0, 0], [1.5, 1.5], [-1, 0], [Number.NaN, 0], ['2', 0], [null, 0], [Infinity, 0]])('mat width %s -> %s', (stored, width) => {
    expect(validMatWidth(stored)).toBe(width);
  });
});
