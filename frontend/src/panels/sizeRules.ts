// Built-in frame sizes and mat boards, their merge with the catalogue, and the
// small rules of the Size panel (width labels, frame icon, board switching).
import { DEFAULT_MAT_WIDTHS, type FrameSizeSelection, type MatBoardSelection } from '../model/frame';
import { MM_PER_INCH } from '../model/units';

const INCH = '"';
const TIMES = '\u00d7';

function frame(w: number, h: number, description: string): FrameSizeSelection {
  return {
    name: `${w}${TIMES}${h}${INCH}`,
    width_inches: w,
    height_inches: h,
    width_mm: Math.round(w * MM_PER_INCH * 10) / 10,
    height_mm: Math.round(h * MM_PER_INCH * 10) / 10,
    description,
  };
}

export const BUILTIN_FRAME_SIZES: readonly FrameSizeSelection[] = [
  frame(4, 6, 'Standard photo size'),
  frame(5, 7, 'Popular portrait size'),
  frame(8, 10, 'Large portrait'),
  frame(8.5, 11, 'Letter size'),
  frame(11, 14, 'Large frame'),
  frame(16, 20, 'Extra large frame'),
];

const board = (name: string, color: string): MatBoardSelection => ({
  name,
  color,
  thickness_mm: 1.5,
  available_widths: [...DEFAULT_MAT_WIDTHS],
});

export const BUILTIN_MAT_BOARDS: readonly MatBoardSelection[] = [
  board('White', '#ffffff'),
  board('Cream', '#f5f5dc'),
  board('Black', '#2c2c2c'),
  board('Gray', '#808080'),
  board('Beige', '#f5deb3'),
  board('Navy', '#000080'),
];

// Catalogue rows as the back end answers them.
export interface FrameSizeRow extends FrameSizeSelection {
  id: string;
  created_at: string;
  is_custom: boolean;
}
export interface MatBoardRow extends MatBoardSelection {
  id: string;
  created_at: string;
  is_custom: boolean;
}

export function toFrameSizeSelection(row: FrameSizeSelection): FrameSizeSelection {
  return {
    name: row.name,
    width_inches: row.width_inches,
    height_inches: row.height_inches,
    width_mm: row.width_mm,
    height_mm: row.height_mm,
    description: row.description,
  };
}

export function toMatBoardSelection(row: MatBoardSelection): MatBoardSelection {
  return {
    name: row.name,
    color: row.color,
    thickness_mm: row.thickness_mm,
    available_widths: Array.isArray(row.available_widths) ? [...row.available_widths] : [],
  };
}

// The built-in entries, then the catalogue's rows in the order answered; a row that
// carries a built-in name never shows (the built-in values win).
export function mergeWithBuiltins<T extends { name: string }>(builtins: readonly T[], rows: readonly T[]): T[] {
  const taken = new Set(builtins.map((b) => b.name));
  return [...builtins, ...rows.filter((r) => !taken.has(r.name))];
}

const EIGHTHS: ReadonlyArray<[number, string]> = [
  [0.125, '1/8'],
  [0.25, '1/4'],
  [0.375, '3/8'],
  [0.5, '1/2'],
  [0.625, '5/8'],
  [0.75, '3/4'],
  [0.875, '7/8'],
];

// A mat width in inches as the buttons label it: whole inches and eighths, else three decimals.
export function formatMatWidth(x: number): string {
  const n = Math.floor(x);
  const f = x - n;
  if (f === 0) return String(n);
  const eighth = EIGHTHS.find(([value]) => Math.abs(value - f) < 0.001);
  if (eighth) return n > 0 ? `${n} ${eighth[1]}` : eighth[1];
  return x.toFixed(3);
}

// The frame size button's tooltip, sizes in their shortest decimal form.
export function frameSizeTooltip(size: FrameSizeSelection): string {
  return `${size.description} (${size.width_mm}${TIMES}${size.height_mm}mm)`;
}

export interface FrameIconGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
  innerWidth: number;
  innerHeight: number;
}

const side = (inches: number | undefined) => Math.max(0.1, inches ? inches : 1);

// The frame drawing in a 16.8 x 20 view box; a 16 x 20 inch frame is the reference.
export function frameIconGeometry(size: Pick<FrameSizeSelection, 'width_inches' | 'height_inches'>): FrameIconGeometry {
  const w = side(size.width_inches);
  const h = side(size.height_inches);
  const p = Math.max(0.1, Math.min(w / 16, h / 20));
  const width = Math.max(8, 12.8 * p);
  const height = Math.max(8, 16 * p);
  return {
    x: 8.4 - width / 2,
    y: 10 - height / 2,
    width,
    height,
    radius: Math.max(1, 2 * p),
    innerWidth: Math.max(1, width - 3),
    innerHeight: Math.max(1, height - 3),
  };
}

// The width that goes with a newly chosen board: the current one when the board offers
// it, else the board's first width.
export function widthForBoard(board: MatBoardSelection, currentWidth: number | null): number {
  if (currentWidth !== null && board.available_widths.includes(currentWidth)) return currentWidth;
  return board.available_widths[0] ?? 0;
}
