import { describe, expect, it } from 'vitest';
import {
  addWidth,
  emptyMatBoardForm,
  FRAME_FORM_ERROR,
  frameSizeFormError,
  frameSizeLine,
  MAT_FORM_ERROR,
  matBoardFormError,
  removeWidth,
  sizeFieldValue,
  thicknessFieldValue,
  thicknessInches,
  thicknessLine,
  thicknessMm,
  widthsLine,
} from './managerRules';

describe('form checks', () => {
  const frame = { name: '12\u00d716"', width_inches: 12, height_inches: 16, description: '' };
  it.each([
    ['complete', frame, null],
    ['name of spaces counts as filled', { ...frame, name: '  ' }, null],
    ['empty name', { ...frame, name: '' }, FRAME_FORM_ERROR],
    ['width 0', { ...frame, width_inches: 0 }, FRAME_FORM_ERROR],
    ['negative height', { ...frame, height_inches: -1 }, FRAME_FORM_ERROR],
  ])('frame size: %s', (_, form, error) => expect(frameSizeFormError(form)).toBe(error));

  const board = { ...emptyMatBoardForm(), name: 'Mine' };
  it.each([
    ['complete', board, null],
    ['no widths', { ...board, available_widths: [] }, MAT_FORM_ERROR],
    ['no colour', { ...board, color: '' }, MAT_FORM_ERROR],
    ['negative thickness', { ...board, thickness_inches: -1 }, MAT_FORM_ERROR],
    ['empty name', { ...board, name: '' }, MAT_FORM_ERROR],
  ])('mat board: %s', (_, form, error) => expect(matBoardFormError(form)).toBe(error));
});

describe('number fields', () => {
  it.each([
    ['12', 12],
    ['', 0],
    ['x', 0],
    ['-3', -3],
  ])('size %j gives %s', (text, value) => expect(sizeFieldValue(text)).toBe(value));
  it.each([
    ['', 0.06],
    ['x', 0.06],
    ['0', 0.06],
    ['-1', -1],
    ['0.125', 0.125],
  ])('thickness %j gives %s', (text, value) => expect(thicknessFieldValue(text)).toBe(value));
});

describe('width list', () => {
  const defaults = emptyMatBoardForm().available_widths;
  it.each([
    ['0.625 goes between 0.5 and 0.75', '0.625', [0.375, 0.5, 0.625, 0.75, 1, 1.25, 1.5, 2]],
    ['a listed width does nothing', '1.25', null],
    ['zero does nothing', '0', null],
    ['a negative does nothing', '-1', null],
    ['no number does nothing', 'abc', null],
    ['empty does nothing', '', null],
  ])('%s', (_, text, expected) => expect(addWidth(defaults, text)).toEqual(expected));
  it('removing takes every equal entry', () => expect(removeWidth([1, 2, 1], 1)).toEqual([2]));
});

describe('thickness and row texts', () => {
  it('0.06 in is sent as 1.524 mm, and 1.5 mm survives a round trip through the form', () => {
    expect(Math.abs(thicknessMm(0.06) - 1.524)).toBeLessThan(1e-9);
    expect(thicknessMm(thicknessInches(1.5))).toBeCloseTo(1.5, 12);
    expect(thicknessLine(1.5)).toBe('Thickness: 0.059"');
  });
  it('writes the size line and the widths', () => {
    expect(frameSizeLine({ width_inches: 12, height_inches: 16, width_mm: 304.8, height_mm: 406.4 })).toBe(
      '12" \u00d7 16" (304.8mm \u00d7 406.4mm)',
    );
    expect(widthsLine([0.5, 1.25])).toBe('Widths: 0.5", 1.25"');
  });
  it('a length the catalogue answers as null (beyond single precision) shows as a dash, never throws', () => {
    expect(frameSizeLine({ width_inches: null, height_inches: 10, width_mm: null, height_mm: 254 })).toBe(
      '\u2014" \u00d7 10" (\u2014mm \u00d7 254.0mm)',
    );
    expect(thicknessLine(null)).toBe('Thickness: \u2014"');
    expect(widthsLine([null, 1])).toBe('Widths: \u2014", 1"');
  });
});
