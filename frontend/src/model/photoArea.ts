// The window the photo shows through: the mat opening of the frame, or, in the
// print view, the photo area centred on the paper.
import { isPrintPreview, matWindow, type FrameSizeLike, type PrintLayoutSettings } from './frame';
import { centredRect, type Rect, type Size } from './rect';
import { isPositive, MM_PER_INCH } from './units';

/** Where the photo sits in the mat opening, in millimetres at print size. */
export interface CanvasViewport {
  innerX_mm: number;
  innerY_mm: number;
  innerWidth_mm: number;
  innerHeight_mm: number;
  imageScale?: number;
  offsetX_mm?: number;
  offsetY_mm?: number;
}

/** The print view's photo area centred on the stage (the whole stage when it has no size). */
export function printWindow(stage: Size, scale: number, settings: PrintLayoutSettings, frame: FrameSizeLike): Rect {
  const pw = isPositive(settings.photo_width_mm) ? settings.photo_width_mm : frame.width_mm ?? 0;
  const ph = isPositive(settings.photo_height_mm) ? settings.photo_height_mm : frame.height_mm ?? 0;
  if (!(pw > 0) || !(ph > 0)) return { x: 0, y: 0, width: stage.width, height: stage.height };
  return centredRect({ width: pw * scale, height: ph * scale }, stage);
}

export interface WindowInput {
  stage: Size;
  scale: number;
  frame: FrameSizeLike | null | undefined;
  settings: PrintLayoutSettings;
  matInches: number | null;
}

/** The photo window of either view, in stage units (`scale` of them per millimetre). */
export function photoWindow({ stage, scale, frame, settings, matInches }: WindowInput): Rect {
  if (frame && isPrintPreview(frame)) return printWindow(stage, scale, settings, frame);
  if (matInches !== null) return matWindow(stage, matInches * MM_PER_INCH * scale);
  return { x: 0, y: 0, width: stage.width, height: stage.height };
}
