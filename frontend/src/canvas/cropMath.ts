// Arithmetic of the crop and rotate dialog: angles, aspect presets, default
// crops and the mapping from the displayed picture to the turned canvas.
import { centerCrop, makeAspectCrop, type Crop, type PercentCrop, type PixelCrop } from 'react-image-crop';
import { normalizeAngle, rotatedSize } from '../model/angles';
import type { CropRect } from '../model/photo';
import type { Rect, Size } from '../model/rect';
import { roundHalfUp } from '../model/units';

export interface AspectPreset {
  portrait: string;
  landscape: string;
  w: number;
  h: number;
}

export const ASPECT_PRESETS: readonly AspectPreset[] = [
  { portrait: '4x6', landscape: '6x4', w: 4, h: 6 },
  { portrait: '5x7', landscape: '7x5', w: 5, h: 7 },
  { portrait: '8x10', landscape: '10x8', w: 8, h: 10 },
  { portrait: '8.5x11', landscape: '11x8.5', w: 8.5, h: 11 },
  { portrait: '11x14', landscape: '14x11', w: 11, h: 14 },
  { portrait: '16x20', landscape: '20x16', w: 16, h: 20 },
];

/** The crop in displayed pixels, or null when it or the picture has no size. */
export function toPixelCrop(crop: Crop | null | undefined, width: number, height: number): PixelCrop | null {
  if (!crop || !width || !height) return null;
  if (crop.unit === '%') {
    return {
      unit: 'px',
      x: (crop.x / 100) * width,
      y: (crop.y / 100) * height,
      width: (crop.width / 100) * width,
      height: (crop.height / 100) * height,
    };
  }
  return { unit: 'px', x: crop.x, y: crop.y, width: crop.width, height: crop.height };
}

/** Size of the canvas that holds a w × h picture turned by `angle` degrees. */
export function turnedSize(w: number, h: number, angle: number): Size {
  return rotatedSize(w, h, normalizeAngle(angle));
}

/** The slider's base quarter turn and fine part of an angle. */
export function sliderParts(angle: number): { base: number; value: number } {
  const base = roundHalfUp(angle / 90) * 90;
  return { base, value: angle - base };
}

export const angleFromSlider = (angle: number, v: number): number => normalizeAngle(sliderParts(angle).base + v);

export function frameAspect(frame: { width_inches?: number; height_inches?: number } | null | undefined, landscape: boolean): number | null {
  const w = frame?.width_inches;
  const h = frame?.height_inches;
  if (!w || !h || !Number.isFinite(w) || !Number.isFinite(h)) return null;
  const r = w / h;
  return landscape ? 1 / r : r;
}

/** Label of the preset matching the frame within 0.05 inch, else "custom". */
export function frameSizeKey(frame: { width_inches?: number; height_inches?: number } | null | undefined, landscape: boolean): string {
  const w = frame?.width_inches ?? NaN;
  const h = frame?.height_inches ?? NaN;
  const p = ASPECT_PRESETS.find((q) => Math.abs(q.w - w) <= 0.05 && Math.abs(q.h - h) <= 0.05);
  if (!p) return 'custom';
  return landscape ? p.landscape : p.portrait;
}

/** Key after flipping the orientation toggle. */
export function toggledKey(key: string): string {
  for (const p of ASPECT_PRESETS) {
    if (key === p.portrait) return p.landscape;
    if (key === p.landscape) return p.portrait;
  }
  return key;
}

/** Crop 90 % wide at the ratio (the picture's own without an aspect), centred, in percent. */
export function defaultCrop(aspect: number | null, width: number, height: number): PercentCrop {
  const ratio = aspect ?? width / height;
  return centerCrop(makeAspectCrop({ unit: '%', width: 90 }, ratio, width, height), width, height);
}

/** A stored crop record shown as a percent crop on the first turned picture. */
export function storedCropToPercent(c: Pick<CropRect, 'x' | 'y' | 'width' | 'height'> | null | undefined): PercentCrop | null {
  if (!c || !(c.width > 0) || !(c.height > 0)) return null;
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));
  return {
    unit: '%',
    x: clamp(c.x * 100, 0, 100),
    y: clamp(c.y * 100, 0, 100),
    width: clamp(c.width * 100, 1, 100),
    height: clamp(c.height * 100, 1, 100),
  };
}

const ratioOf = (canvas: number, shown: number) => canvas / (shown || 1);

/** Region of the turned canvas shown in the live preview (whole canvas without a crop). */
export function previewRegion(crop: PixelCrop | null, shown: Size, canvas: Size): Rect {
  const fx = ratioOf(canvas.width, shown.width);
  const fy = ratioOf(canvas.height, shown.height);
  if (!crop || !(crop.width > 0) || !(crop.height > 0)) return { x: 0, y: 0, width: canvas.width, height: canvas.height };
  return {
    x: Math.floor(crop.x * fx),
    y: Math.floor(crop.y * fy),
    width: Math.max(1, Math.floor(crop.width * fx)),
    height: Math.max(1, Math.floor(crop.height * fy)),
  };
}

/** Preview size: the region scaled to at most 400 pixels on its longer side. */
export function previewSize(region: Size): Size {
  const k = Math.min(1, 400 / Math.max(region.width, region.height, 1));
  return { width: Math.max(1, roundHalfUp(region.width * k)), height: Math.max(1, roundHalfUp(region.height * k)) };
}

/** The region of the turned canvas that Apply copies, or null without a usable crop. */
export function applyRegion(crop: PixelCrop | null, shown: Size, canvas: Size): Rect | null {
  if (!crop || !(crop.width > 0) || !(crop.height > 0)) return null;
  if (!(canvas.width > 0) || !(canvas.height > 0)) return null;
  const fx = ratioOf(canvas.width, shown.width);
  const fy = ratioOf(canvas.height, shown.height);
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  const x = clamp(roundHalfUp(crop.x * fx), 0, canvas.width - 1);
  const y = clamp(roundHalfUp(crop.y * fy), 0, canvas.height - 1);
  const width = clamp(roundHalfUp(crop.width * fx), 1, canvas.width - x);
  const height = clamp(roundHalfUp(crop.height * fy), 1, canvas.height - y);
  return { x, y, width, height };
}

export function cropRectFromRegion(r: Rect, canvas: Size, angle: number): CropRect {
  return {
    x: r.x / canvas.width,
    y: r.y / canvas.height,
    width: r.width / canvas.width,
    height: r.height / canvas.height,
    rotate: normalizeAngle(angle),
    rotated: r.width > r.height,
  };
}
