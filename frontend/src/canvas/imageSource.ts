// Which image the canvas shows, and which pointer and key targets it leaves alone.
import { isDataUrl, type PhotoItem } from '../model/photo';

/**
 * The crop just applied, else the image hook's rendering, else the photo's own
 * best data URL. Previews are only ever data URLs: no file addresses.
 */
export function chooseImageSource(photo: PhotoItem | null, cropOverride: string | null, processed: string | null | undefined): string | null {
  if (!photo) return null;
  if (cropOverride) return cropOverride;
  if (processed) return processed;
  for (const candidate of [photo.dataUrl, photo.thumbnailDataUrl, photo.originalDataUrl]) {
    if (isDataUrl(candidate)) return candidate;
  }
  return null;
}

/** A text field, list or editable element: keys typed there are the user's text. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** Presses on (or inside) a button, input or select never pan or reset the zoom. */
export function isInsideControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('button, input, select') !== null;
}
