// Frame sizes and mat boards: the records, the defaults, the frame's orientation
// and the mat opening.
import { orientedPaper, type PrintSettings } from './print';
import type { Rect, Size } from './rect';
import { isPositive, MM_PER_INCH } from './units';

export interface FrameSizeSelection {
  name: string;
  width_inches: number;
  height_inches: number;
  width_mm: number;
  height_mm: number;
  description: string;
}

export interface MatBoardSelection {
  name: string;
  color: string;
  thickness_mm: number;
  available_widths: number[];
}

/** Mat widths in inches that every built-in board offers. */
export const DEFAULT_MAT_WIDTHS: readonly number[] = [0.375, 0.5, 0.75, 1, 1.25, 1.5, 2];

export const DEFAULT_FRAME_SIZE: FrameSizeSelection = {
  name: '8\u00d710"',
  width_inches: 8,
  height_inches: 10,
  width_mm: 203.2,
  height_mm: 254,
  description: 'Large portrait',
};

export const DEFAULT_MAT_BOARD: MatBoardSelection = {
  name: 'Cream',
  color: '#f5f5dc',
  thickness_mm: 1.5,
  available_widths: [...DEFAULT_MAT_WIDTHS],
};

export const DEFAULT_MAT_WIDTH = 0;

/** What the canvas reads of a frame size record. */
export interface FrameSizeLike {
  name?: string;
  width_mm?: number;
  height_mm?: number;
  width_inches?: number;
  height_inches?: number;
}

/** What the canvas reads of the print settings. */
export interface PrintLayoutSettings {
  orientation?: string;
  paper_width_mm?: number;
  paper_height_mm?: number;
  photo_width_mm?: number;
  photo_height_mm?: number;
}

/** The name of the pseudo frame size that stands for the whole paper while the Print panel is shown. */
export const PRINT_PREVIEW_NAME = 'Print Preview';

export const isPrintPreview = (frame: FrameSizeLike | null | undefined): boolean => frame?.name === PRINT_PREVIEW_NAME;

export function printPreviewFrameSize(settings: Pick<PrintSettings, 'paper_width_mm' | 'paper_height_mm'>): FrameSizeSelection {
  return {
    name: PRINT_PREVIEW_NAME,
    width_inches: settings.paper_width_mm / MM_PER_INCH,
    height_inches: settings.paper_height_mm / MM_PER_INCH,
    width_mm: settings.paper_width_mm,
    height_mm: settings.paper_height_mm,
    description: 'Print preview based on paper size',
  };
}

/** Whether the frame is shown turned so that it follows the photo's orientation. */
export function frameFollowsImage(frame: FrameSizeLike, image: Size): boolean {
  const fw = frame.width_mm ?? 0;
  const fh = frame.height_mm ?? 0;
  if (fw === fh) return false;
  return image.width / image.height > 1 !== fw / fh > 1;
}

/** Frame (or, in the print view, paper) size in millimetres as the canvas shows it. */
export function stageFrameMm(frame: FrameSizeLike, isLandscapeMode: boolean, settings: PrintLayoutSettings): Size {
  const w = isPositive(frame.width_mm) ? frame.width_mm : DEFAULT_FRAME_SIZE.width_mm;
  const h = isPositive(frame.height_mm) ? frame.height_mm : DEFAULT_FRAME_SIZE.height_mm;
  if (isPrintPreview(frame) && settings.orientation) {
    return orientedPaper(settings.orientation, settings.paper_width_mm ?? 0, settings.paper_height_mm ?? 0);
  }
  return isLandscapeMode ? { width: h, height: w } : { width: w, height: h };
}

/** The mat width in inches when a mat is shown at all, else null. */
export function activeMatInches(matBoard: unknown, matWidth: number | null | undefined): number | null {
  if (!matBoard) return null;
  return typeof matWidth === 'number' && Number.isFinite(matWidth) && matWidth > 0 ? matWidth : null;
}

/** The mat's border on each side in millimetres (0 without a mat). */
export function matBorderMm(matBoard: unknown, matWidth: number | null | undefined): number {
  return (activeMatInches(matBoard, matWidth) ?? 0) * MM_PER_INCH;
}

/**
 * The mat opening of a frame of `size` with a border `mat` wide, in the same
 * unit. A mat of half a side or more leaves an empty window in the middle of
 * that side: never a negative size.
 */
export function matWindow(size: Size, mat: number): Rect {
  const mx = Math.min(mat, size.width / 2);
  const my = Math.min(mat, size.height / 2);
  return { x: mx, y: my, width: size.width - 2 * mx, height: size.height - 2 * my };
}
