// Angles in degrees, clockwise. The crop dialog and the edit record keep whole
// degrees (normalizeAngle); a turn of the picture itself accepts any angle.
import type { Size } from './rect';
import { roundHalfUp } from './units';

/** Whole degrees in 0 … 359 (−90 gives 270, 360 gives 0; a non-finite angle is 0). */
export function normalizeAngle(angle: number): number {
  if (!Number.isFinite(angle)) return 0;
  const a = roundHalfUp(angle) % 360;
  return a < 0 ? a + 360 : a;
}

/** An angle brought into [0, 360) with its fraction kept (−90 gives 270, 12.5 stays 12.5). */
export function reduceAngle(angle: number): number {
  return ((angle % 360) + 360) % 360;
}

/** Size of the bounding box of a W × H picture turned by `angle` degrees. */
export function rotatedSize(width: number, height: number, angle: number): Size {
  const theta = (reduceAngle(angle) * Math.PI) / 180;
  const s = Math.abs(Math.sin(theta));
  const c = Math.abs(Math.cos(theta));
  return { width: roundHalfUp(width * c + height * s), height: roundHalfUp(width * s + height * c) };
}
