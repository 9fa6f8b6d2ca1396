// The window the photo shows through (the mat opening of the frame, or, in the
// print view, the photo area centred on the paper) and where the photo sits in it.
import { frameFollowsImage, isPrintPreview, matBorderMm, matWindow, stageFrameMm, type FrameSizeLike, type PrintLayoutSettings } from './frame';
import { centredRect, clampPosition, coverPlacement, type Point, type Rect, type Size } from './rect';
import { isPositive, MM_PER_INCH } from './units';

/**
 * Where the photo sits in the mat opening, in millimetres at print size: the opening
 * within the frame (turned as the photo turns it), the photo's size per picture pixel
 * and its centre's offset from the opening's centre.
 */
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

const tidy = (v: number): number => (Math.abs(v) < 0.000001 || !Number.isFinite(v) ? 0 : v);

/** Offset of the photo's centre from the window's centre, in millimetres (`scale` units per millimetre). */
export function offsetMm(photo: Rect, window: Rect, scale: number): Point {
  if (!(scale > 0)) return { x: 0, y: 0 };
  return {
    x: tidy((photo.x + photo.width / 2 - (window.x + window.width / 2)) / scale),
    y: tidy((photo.y + photo.height / 2 - (window.y + window.height / 2)) / scale),
  };
}

export interface PhotoLayout {
  photo: Rect;
  window: Rect;
  offset: Point;
}

/**
 * Cover placement shifted by an offset in millimetres and clamped to the window;
 * the offset is recomputed from the clamped position.
 */
export function layoutPhoto(image: Size, window: Rect, scale: number, offsetIn: Point): PhotoLayout {
  const cover = coverPlacement(image, window);
  const shifted = { x: cover.x + offsetIn.x * scale, y: cover.y + offsetIn.y * scale };
  const pos = clampPosition(shifted, cover, window);
  const photo = { ...pos, width: cover.width, height: cover.height };
  return { photo, window, offset: offsetMm(photo, window, scale) };
}

export interface PlacementInput {
  /** The frame size chosen (never the print view's paper). */
  frame: FrameSizeLike | null | undefined;
  matBoard: unknown;
  matWidth: number | null | undefined;
  /** The picture shown for the photo, in pixels; none until it has loaded. */
  image: Size | null;
  /** The photo's centre from the opening's centre, in millimetres, as last dragged. */
  offset: Point;
}

/**
 * The photo's placement in its frame, the one the canvas draws and the print uses:
 * the frame turned to the picture, its mat opening, and the offset that opening
 * allows. None while the picture is not known.
 */
export function placementViewport({ frame, matBoard, matWidth, image, offset }: PlacementInput): CanvasViewport | null {
  if (!frame || !image || !(image.width > 0) || !(image.height > 0)) return null;
  const shown = stageFrameMm(frame, frameFollowsImage(frame, image), {});
  const window = matWindow(shown, matBorderMm(matBoard, matWidth));
  const placed = layoutPhoto(image, window, 1, offset);
  return {
    innerX_mm: window.x,
    innerY_mm: window.y,
    innerWidth_mm: window.width,
    innerHeight_mm: window.height,
    imageScale: placed.photo.width / image.width,
    offsetX_mm: placed.offset.x,
    offsetY_mm: placed.offset.y,
  };
}
