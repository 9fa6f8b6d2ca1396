// Form rules of the frame size and mat board managers.
import { DEFAULT_MAT_WIDTHS } from '../model/frame';
import { MM_PER_INCH } from '../model/units';

export const DEFAULT_THICKNESS_INCHES = 0.06;

export interface FrameSizeForm {
  name: string;
  width_inches: number;
  height_inches: number;
  description: string;
}

export interface MatBoardForm {
  name: string;
  color: string;
  thickness_inches: number;
  available_widths: number[];
}

export const emptyFrameSizeForm = (): FrameSizeForm => ({ name: '', width_inches: 0, height_inches: 0, description: '' });

export const emptyMatBoardForm = (): MatBoardForm => ({
  name: '',
  color: '#ffffff',
  thickness_inches: DEFAULT_THICKNESS_INCHES,
  available_widths: [...DEFAULT_MAT_WIDTHS],
});

export const FRAME_FORM_ERROR = 'Please fill in all required fields with valid values';
export const MAT_FORM_ERROR = 'Please fill in all required fields';

// The form's complaint, or null when it may be sent. A name of spaces counts as filled.
export function frameSizeFormError(form: FrameSizeForm): string | null {
  return form.name !== '' && form.width_inches > 0 && form.height_inches > 0 ? null : FRAME_FORM_ERROR;
}

export function matBoardFormError(form: MatBoardForm): string | null {
  return form.name !== '' && form.color !== '' && form.available_widths.length > 0 && form.thickness_inches > 0
    ? null
    : MAT_FORM_ERROR;
}

// A frame size side: emptied or no number gives 0.
export function sizeFieldValue(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

// The thickness: emptied, no number or 0 gives the default at once; a negative stays.
export function thicknessFieldValue(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_THICKNESS_INCHES;
}

// The width list after "Add": a new positive number joins it in ascending order;
// anything else leaves it as it is (null).
export function addWidth(widths: readonly number[], text: string): number[] | null {
  const n = parseFloat(text);
  if (text.trim() === '' || !Number.isFinite(n) || n <= 0 || widths.includes(n)) return null;
  return [...widths, n].sort((a, b) => a - b);
}

export const removeWidth = (widths: readonly number[], width: number): number[] => widths.filter((w) => w !== width);

export const thicknessMm = (inches: number): number => inches * MM_PER_INCH;
export const thicknessInches = (mm: number): number => mm / MM_PER_INCH;

// A row's number as written; one the catalogue cannot hold arrives as null and shows as a dash.
function rowNumber(value: number | null, digits?: number): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '\u2014';
  return digits === undefined ? String(value) : value.toFixed(digits);
}

type RowLength = number | null;

// "12" × 16" (304.8mm × 406.4mm)"
export function frameSizeLine(row: { width_inches: RowLength; height_inches: RowLength; width_mm: RowLength; height_mm: RowLength }): string {
  return `${rowNumber(row.width_inches)}" \u00d7 ${rowNumber(row.height_inches)}" (${rowNumber(row.width_mm, 1)}mm \u00d7 ${rowNumber(row.height_mm, 1)}mm)`;
}

export const thicknessLine = (mm: RowLength): string =>
  `Thickness: ${rowNumber(typeof mm === 'number' ? thicknessInches(mm) : null, 3)}"`;
export const widthsLine = (widths: readonly RowLength[]): string => `Widths: ${widths.map((w) => `${rowNumber(w)}"`).join(', ')}`;
