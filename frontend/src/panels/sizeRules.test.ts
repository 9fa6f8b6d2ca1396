import { describe, expect, it } from 'vitest';
import {
  BUILTIN_FRAME_SIZES,
  BUILTIN_MAT_BOARDS,
  formatMatWidth,
  frameIconGeometry,
  frameSizeTooltip,
  mergeWithBuiltins,
  toFrameSizeSelection,
  widthForBoard,
} from './sizeRules';
import { DEFAULT_FRAME_SIZE, DEFAULT_MAT_BOARD } from '../model/frame';

describe('formatMatWidth', () => {
  it.each([
    [0.375, '3/8'],
    [0.5, '1/2'],
    [1, '1'],
    [1.25, '1 1/4'],
    [2, '2'],
    [0.3755, '3/8'],
    [0.377, '0.377'],
    [1.1, '1.100'],
    [0.125, '1/8'],
    [2.875, '2 7/8'],
  ])('%s gives %s', (x, label) => expect(formatMatWidth(x)).toBe(label));
});

describe('frameIconGeometry', () => {
  it.each([
    // name, outline width, height, corner radius
    ['4\u00d76"', 8, 8, 1],
    ['5\u00d77"', 8, 8, 1],
    ['8\u00d710"', 8, 8, 1],
    ['8.5\u00d711"', 8, 8.5, 1.0625],
    ['11\u00d714"', 8.8, 11, 1.375],
    ['16\u00d720"', 12.8, 16, 2],
  ])('%s draws %s x %s', (name, w, h, r) => {
    const size = BUILTIN_FRAME_SIZES.find((f) => f.name === name)!;
    const g = frameIconGeometry(size);
    expect(g.width).toBeCloseTo(w, 9);
    expect(g.height).toBeCloseTo(h, 9);
    expect(g.radius).toBeCloseTo(r, 9);
    expect(g.x + g.width / 2).toBeCloseTo(8.4, 9);
    expect(g.y + g.height / 2).toBeCloseTo(10, 9);
    expect(g.innerWidth).toBeCloseTo(w - 3, 9);
  });

  it('treats missing or zero sides as one inch', () => {
    expect(frameIconGeometry({ width_inches: 0, height_inches: 0 })).toMatchObject({ width: 8, height: 8, radius: 1 });
  });
});

describe('built-in entries', () => {
  it('carry the sizes, names and descriptions of the catalogue defaults', () => {
    expect(BUILTIN_FRAME_SIZES.map((f) => [f.name, f.width_mm, f.height_mm])).toEqual([
      ['4\u00d76"', 101.6, 152.4],
      ['5\u00d77"', 127, 177.8],
      ['8\u00d710"', 203.2, 254],
      ['8.5\u00d711"', 215.9, 279.4],
      ['11\u00d714"', 279.4, 355.6],
      ['16\u00d720"', 406.4, 508],
    ]);
    expect(BUILTIN_FRAME_SIZES[2]).toEqual(DEFAULT_FRAME_SIZE);
    expect(BUILTIN_MAT_BOARDS[1]).toEqual(DEFAULT_MAT_BOARD);
    expect(frameSizeTooltip(BUILTIN_FRAME_SIZES[0])).toBe('Standard photo size (101.6\u00d7152.4mm)');
  });

  it('win over catalogue rows of the same name; other rows follow in the order answered', () => {
    const row = (name: string, w: number) => toFrameSizeSelection({ ...BUILTIN_FRAME_SIZES[0], name, width_inches: w });
    const merged = mergeWithBuiltins(BUILTIN_FRAME_SIZES, [row('4\u00d76"', 99), row('b', 1), row('a', 2)]);
    expect(merged.map((f) => f.name)).toEqual([...BUILTIN_FRAME_SIZES.map((f) => f.name), 'b', 'a']);
    expect(merged[0].width_inches).toBe(4);
  });
});

describe('widthForBoard', () => {
  const custom = { name: 'Mine', color: '#123456', thickness_mm: 2, available_widths: [0.625, 3] };
  it.each([
    ['keeps a width the new board offers', BUILTIN_MAT_BOARDS[2], 1.25, 1.25],
    ['takes the first width otherwise', custom, 1.25, 0.625],
    ['takes the first width without a current one', custom, null, 0.625],
    ['matches exactly only', BUILTIN_MAT_BOARDS[0], 1.2500001, 0.375],
  ])('%s', (_, board, current, expected) => expect(widthForBoard(board, current)).toBe(expected));
});
