// Canvas geometry: everything is laid out in millimetres of the real frame and
// turned into stage pixels with one scale, so zooming never changes the framing.
import { computeCropMarkRect, cropMarkRects } from '../model/cropMarks';
import { activeMatInches, frameFollowsImage, isPrintPreview, matWindow, stageFrameMm, type FrameSizeLike, type PrintLayoutSettings } from '../model/frame';
import { photoWindow } from '../model/photoArea';
import { centredRect, type Rect, type Size } from '../model/rect';
import { MM_PER_INCH, roundHalfUp } from '../model/units';

export const BASE_PX_PER_MM = 3.78;
export const MIN_ZOOM_PERCENT = 25;
export const MAX_ZOOM_PERCENT = 400;
export const ZOOM_STEP_PERCENT = 25;
export const FINE_ZOOM_STEP_PERCENT = 5;
export const FIT_MARGIN_PX = 48;
export const MAT_BEVEL_PX = 4;
export const DEFAULT_STAGE = { width: 800, height: 600, scale: BASE_PX_PER_MM } as const;
/** Space around the card: in "Fit" and in a zoomed view. */
export const CENTRING_PAD_FIT = 24;
export const CENTRING_PAD_ZOOM = 16;

/** Parses "N%" into N; null for "Fit" or anything that is no number. */
export function zoomPercent(mode: string): number | null {
  const m = /^\s*(-?\d+)/.exec(mode);
  return m ? parseInt(m[1], 10) : null;
}

/** Scale that fits w × h mm into the available area, never above 100 %. */
export function fitScale(available: Size, frame: Size): number {
  const aw = available.width - FIT_MARGIN_PX;
  const ah = available.height - FIT_MARGIN_PX;
  const { width: w, height: h } = frame;
  let scale = aw / ah > w / h ? ah / h : aw / w;
  scale = Math.min(scale, BASE_PX_PER_MM);
  if (w * scale > aw || h * scale > ah) scale = Math.min(aw / w, ah / h, BASE_PX_PER_MM);
  return Number.isFinite(scale) && scale > 0 ? scale : 0;
}

export interface StageLayout extends Size {
  scale: number;
}

/** Stage size in pixels and the scale in pixels per millimetre. */
export function stageLayout(
  frame: FrameSizeLike | null | undefined,
  fitMode: string,
  isLandscapeMode: boolean,
  settings: PrintLayoutSettings,
  available: Size,
): StageLayout {
  if (!frame) return { ...DEFAULT_STAGE };
  const mm = stageFrameMm(frame, isLandscapeMode, settings);
  let scale: number;
  if (fitMode === 'Fit') scale = fitScale(available, mm);
  else scale = (BASE_PX_PER_MM * (zoomPercent(fitMode) ?? 100)) / 100;
  return { width: mm.width * scale, height: mm.height * scale, scale };
}

export interface FrameViewInput {
  /** The frame size as the canvas gets it: the chosen one, or in the print view the paper. */
  frame: FrameSizeLike | null | undefined;
  /** The frame size chosen, whose orientation follows the picture. */
  chosenFrame: FrameSizeLike;
  settings: PrintLayoutSettings;
  matBoard: unknown;
  matWidth: number | null | undefined;
  fitMode: string;
  /** The picture on show, in pixels, or none yet. */
  image: Size | null;
  /** The room for the stage. */
  available: Size;
}

export interface FrameView {
  printView: boolean;
  /** The frame is shown turned to follow the picture. */
  isLandscapeMode: boolean;
  stage: StageLayout;
  /** The photo window in stage pixels. */
  window: Rect;
  /** The mat's width in stage pixels, or none without a mat. */
  matPx: number | null;
  /** The card is larger than its box, so the view scrolls. */
  scrollable: boolean;
}

/** The stage, the photo window and the mat for a frame, mat, zoom and picture. */
export function frameView({ frame, chosenFrame, settings, matBoard, matWidth, fitMode, image, available }: FrameViewInput): FrameView {
  const printView = isPrintPreview(frame);
  const isLandscapeMode = image !== null && frameFollowsImage(chosenFrame, image);
  const matInches = printView ? null : activeMatInches(matBoard, matWidth);
  const stage = stageLayout(frame, fitMode, isLandscapeMode, settings, available);
  const size = { width: stage.width, height: stage.height };
  const window = photoWindow({ stage: size, scale: stage.scale, frame, settings, matInches });
  const scrollable =
    fitMode !== 'Fit' && (stage.width + 2 * CENTRING_PAD_ZOOM > available.width || stage.height + 2 * CENTRING_PAD_ZOOM > available.height);
  return { printView, isLandscapeMode, stage, window, matPx: matInches === null ? null : matInches * MM_PER_INCH * stage.scale, scrollable };
}

/** The rectangle a dragged photo is clamped against when released. */
export function dragBounds(stage: Size, window: Rect, printView: boolean, matPx: number | null): Rect {
  if (printView && window.width > 0 && window.height > 0) return window;
  if (!printView && matPx !== null) return matWindow(stage, matPx);
  return { x: 0, y: 0, width: stage.width, height: stage.height };
}

export interface Polygon {
  points: number[];
  fill: string;
}

/** Four mat bands, the opening's outline and the bevel inside it, in stage pixels. */
export function matShapes(stage: Size, matPx: number, color: string) {
  const { width: W, height: H } = stage;
  const win = matWindow(stage, matPx);
  const mx = win.x;
  const my = win.y;
  const bands: Rect[] = [
    { x: 0, y: 0, width: W, height: my },
    { x: 0, y: H - my, width: W, height: my },
    { x: 0, y: 0, width: mx, height: H },
    { x: W - mx, y: 0, width: mx, height: H },
  ];
  const { width: w, height: h } = win;
  const d = Math.max(0, Math.min(MAT_BEVEL_PX, w / 2, h / 2));
  const bevel: Polygon[] =
    d > 0
      ? [
          { points: [mx, my, mx + d, my + d, mx + d, my + h - d, mx, my + h], fill: '#bbbbbb' },
          { points: [mx, my, mx + d, my + d, mx + w - d, my + d, mx + w, my], fill: '#bbbbbb' },
          { points: [mx, H - my, mx + d, H - my - d, mx + w - d, H - my - d, mx + w, H - my], fill: '#ffffff' },
          { points: [W - mx, my, W - mx - d, my + d, W - mx - d, my + h - d, W - mx, my + h], fill: '#ffffff' },
        ]
      : [];
  return { bands, outline: win, bevel, color };
}

/** Next zoom mode one step up or down from the current mode. */
export function zoomStep(mode: string, scale: number, up: boolean, fine = false): string {
  const step = fine ? FINE_ZOOM_STEP_PERCENT : ZOOM_STEP_PERCENT;
  let current: number;
  if (mode === 'Fit') current = roundHalfUp((scale / BASE_PX_PER_MM) * 100);
  else current = zoomPercent(mode) || 100;
  const next = up ? Math.floor(current / step) * step + step : Math.ceil(current / step) * step - step;
  return `${Math.min(MAX_ZOOM_PERCENT, Math.max(MIN_ZOOM_PERCENT, next))}%`;
}

const ZOOM_PRESETS = ['100%', '150%', '200%'];

/** The zoom choice's options: "Fit", then the presets with the current percentage added in order. */
export function zoomOptions(mode: string): string[] {
  const percents = [...ZOOM_PRESETS];
  if (mode !== 'Fit' && !percents.includes(mode) && zoomPercent(mode) !== null) percents.push(mode);
  percents.sort((a, b) => (zoomPercent(a) ?? 0) - (zoomPercent(b) ?? 0));
  return ['Fit', ...percents];
}

export const SCREEN_MARK_LENGTH_PX = 10;
export const SCREEN_MARK_THICKNESS_PX = 2;

/**
 * Crop marks of the print view in stage pixels: the printed page's rule at the
 * screen's resolution (scale × 25.4 pixels per inch), with screen-sized bars.
 */
export function screenCropMarks(
  settings: PrintLayoutSettings,
  frame: { width_mm?: number; height_mm?: number } | null | undefined,
  stage: Size,
  scale: number,
  window: Rect,
): Rect[] {
  if (!frame || !(window.width > 0) || !(window.height > 0) || !(scale > 0)) return [];
  const rect = computeCropMarkRect(
    { ...settings, paper_width_mm: stage.width / scale, paper_height_mm: stage.height / scale },
    { width_mm: frame.width_mm ?? 0, height_mm: frame.height_mm ?? 0 },
    roundHalfUp(stage.width),
    roundHalfUp(stage.height),
    scale * MM_PER_INCH,
  );
  if (!rect) return [];
  return cropMarkRects(centredRect(rect, stage), SCREEN_MARK_LENGTH_PX, SCREEN_MARK_THICKNESS_PX);
}
