// A photo's edit record and the replay of its rotation and crop on a Mat.
import { reduceAngle } from '../model/angles';
import type { Adjustments, CropRect, OperationState } from '../model/photo';
import { roundHalfUp } from '../model/units';
import { rotateMat } from './algorithms';
import { withMats } from './matScope';
import {
  imageToMat,
  loadImageElement,
  loadImageLibrary,
  checkImageLibraryReady,
  copyMat,
  matToDataURL,
  requireCv,
  type Mat,
} from './opencv';

export { adjustmentsEqual } from '../model/photo';

export const DEFAULT_ADJUSTMENTS: Adjustments = Object.freeze({ brightness: 0, contrast: 0, saturation: 0 });

export function isZeroAdjustments(adjustments: Adjustments): boolean {
  return adjustments.brightness === 0 && adjustments.contrast === 0 && adjustments.saturation === 0;
}

const finiteOr0 = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Base rotation plus the crop dialog's rotation, in 0..359; non-finite parts count 0. */
export function getTotalRotation(state: OperationState | null | undefined): number {
  if (!state) return 0;
  return reduceAngle(finiteOr0(state.rotation) + finiteOr0(state.cropRect?.rotate));
}

/** The crop that cuts something, or null: a whole-image crop or one with non-finite fractions is none. */
export function effectiveCrop(state: OperationState | null | undefined): CropRect | null {
  const crop = state?.cropRect;
  if (!crop) return null;
  const { x, y, width, height } = crop;
  if (![x, y, width, height].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  if (x <= 0 && y <= 0 && width >= 1 && height >= 1) return null;
  return crop;
}

export function hasGeometryEdits(state: OperationState | null | undefined): boolean {
  return getTotalRotation(state) !== 0 || effectiveCrop(state) !== null;
}

/** The crop's pixel rectangle inside a W × H image (at least 1 × 1). */
export function cropRectToPixels(width: number, height: number, crop: Pick<CropRect, 'x' | 'y' | 'width' | 'height'>) {
  const x = Math.min(width - 1, Math.max(0, roundHalfUp(crop.x * width)));
  const y = Math.min(height - 1, Math.max(0, roundHalfUp(crop.y * height)));
  return {
    x,
    y,
    width: Math.max(1, Math.min(width - x, roundHalfUp(crop.width * width))),
    height: Math.max(1, Math.min(height - y, roundHalfUp(crop.height * height))),
  };
}

/** A new Mat turned by the total rotation, then cut to the crop (fractions of the turned image). */
export function applyGeometry(mat: Mat, state: OperationState | null | undefined): Mat {
  const cv = requireCv();
  const rotation = getTotalRotation(state);
  const crop = effectiveCrop(state);
  return withMats((mats) => {
    const turned = rotation !== 0 ? mats.own(rotateMat(mat, rotation)) : mat;
    if (!crop) return turned === mat ? copyMat(mat) : mats.release(turned);
    const r = cropRectToPixels(turned.cols, turned.rows, crop);
    return copyMat(mats.own(turned.roi(new cv.Rect(r.x, r.y, r.width, r.height))));
  });
}

/** The preview with the record's rotation and crop baked in; the URL itself when there is nothing to do. */
export async function applyGeometryToPreview(url: string, state: OperationState | null | undefined, quality = 0.92): Promise<string> {
  if (!url.startsWith('data:') || !hasGeometryEdits(state)) return url;
  await loadImageLibrary();
  if (!checkImageLibraryReady()) return url;
  const image = await loadImageElement(url);
  return withMats((mats) => {
    const source = mats.own(imageToMat(image));
    const result = mats.own(applyGeometry(source, state));
    mats.free(source);
    return matToDataURL(result, 'image/jpeg', quality);
  });
}
