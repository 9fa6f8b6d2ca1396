// A photo as the back end answers it, as the page holds it, and its edits.

/** One library photo as the back end answers it. */
export interface Photo {
  id: string;
  original_name: string;
  file_path: string;
  thumbnail_path: string;
  file_size: number;
  upload_time: string;
  last_selected_time: string | null;
  print_count: number;
  last_print_time: string | null;
  print_score: number | null;
  width: number | null;
  height: number | null;
  format: string;
}

export interface Adjustments {
  brightness: number;
  contrast: number;
  saturation: number;
}

export interface AdjustmentsChangeOptions {
  autoEnhance?: boolean;
}

/** Crop and total rotation chosen in the crop dialog; fractions of the rotated image. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
  rotate: number;
  rotated: boolean;
}

/** A photo's edits, held in the page only. */
export interface OperationState {
  adjustments: Adjustments;
  rotation: number;
  autoEnhance: boolean;
  cropRect?: CropRect;
}

export function adjustmentsEqual(a: Adjustments, b: Adjustments): boolean {
  return a.brightness === b.brightness && a.contrast === b.contrast && a.saturation === b.saturation;
}

export function neutralOperationState(): OperationState {
  return { adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false };
}

/**
 * The page's photo object: library photos, "pending_" placeholders and "memory_" photos.
 * Placeholders carry none of the back end's fields; memory photos carry empty paths.
 */
export interface PhotoItem {
  id: string;
  name: string;
  dataUrl: string;
  originalDataUrl: string;
  thumbnailDataUrl: string;
  operationState?: OperationState;
  file_size?: number;
  upload_time?: string;
  last_selected_time?: string | null;
  print_count?: number;
  last_print_time?: string | null;
  print_score?: number | null;
  width?: number | null;
  height?: number | null;
  format?: string;
  file_path?: string;
  thumbnail_path?: string;
  isPlaceholder?: boolean;
  isLoadingHighRes?: boolean;
}

/** A preview held as a data URL: the only kind the page shows (no file addresses). */
export function isDataUrl(value: unknown): value is string {
  return typeof value === 'string' && value.startsWith('data:');
}
