// The canvas's console lines, in one place: what it shows, loads, turns and rebuilds.
import type { FrameSizeLike, MatBoardSelection } from '../model/frame';
import type { PhotoItem } from '../model/photo';
import type { Size } from '../model/rect';

const cut50 = (s: string | null | undefined) => (s ? s.slice(0, 50) : 'empty');
const nameOr = (v: { name?: string } | null | undefined) => v?.name ?? 'None';
const log = (line: string, fields?: object) => (fields === undefined ? console.log(line) : console.log(line, fields));

export type SourceKind = 'cropOverride' | 'processed' | 'dataUrl' | 'bestSource';

export const canvasLog = {
  photoShown(photo: PhotoItem): void {
    log('CanvasArea: Photo changed, resetting canvas state', { photoName: photo.name, photoId: photo.id, previousImageNode: false });
  },

  imageSource(photo: PhotoItem, kind: SourceKind, hasCropOverride: boolean, hasProcessedImage: boolean, source: string | null): void {
    log('CanvasArea: Selected image source', {
      sourceType: kind,
      hasCropOverride,
      hasProcessedImage,
      hasDataUrl: !!photo.dataUrl,
      imageUrlLength: cut50(source),
    });
  },

  newData(photo: PhotoItem, shownSource: string | null | undefined): void {
    log('CanvasArea: DataUrl changed, forcing canvas update', {
      photoId: photo.id,
      photoName: photo.name,
      oldDataUrl: cut50(shownSource),
      newDataUrl: cut50(photo.dataUrl),
    });
  },

  staleLoad(loading: number, current: number): void {
    log('CanvasArea: Image load completed but photo changed, ignoring', { loadingId: loading, currentId: current });
  },

  staleLoadError(): void {
    log('CanvasArea: Image load error but photo changed, ignoring');
  },

  loadFailed(): void {
    console.error('Failed to load image');
  },

  frameTurned(image: Size, frame: FrameSizeLike, isLandscapeMode: boolean): void {
    log('CanvasArea: frame orientation follows image', {
      imageAspect: (image.width / image.height).toFixed(2),
      frameAspect: ((frame.width_mm ?? 0) / (frame.height_mm ?? 0)).toFixed(2),
      isLandscapeMode,
    });
  },

  cropTurn(rotated: boolean): void {
    log('CanvasArea: Updating landscape mode based on crop result', { rotated });
  },

  matSettings(board: MatBoardSelection | null, width: number | null, frame: FrameSizeLike | null, imageShown: boolean): void {
    const fields = { selectedMatBoard: nameOr(board), selectedMatWidth: width ?? 'None', selectedFrameSize: nameOr(frame) };
    log('CanvasArea: Current Mat Board settings', fields);
    if (imageShown) log('CanvasArea: Mat Board or Frame Size changed, recalculating photo layout', fields);
  },

  rebuildStarted(): void {
    log('CanvasArea: Canvas reset triggered, clearing and rebuilding canvas');
  },

  rebuildDone(): void {
    log('CanvasArea: Canvas reset complete, reloading content');
  },

  rebuildWithoutPhoto(): void {
    log('CanvasArea: Canvas reset requested but no photo selected');
  },

  autoEnhanceClicked(photo: PhotoItem | null, isAutoEnhanced: boolean): void {
    log('CanvasArea: Auto Enhance clicked', { photoId: photo?.id, photoName: photo?.name, isAutoEnhanced });
  },

  resetStarted(): void {
    log('CanvasArea: Starting complete reset to original file');
  },

  resetDone(): void {
    log('CanvasArea: Reset completed successfully');
  },

  resetFailed(error: unknown): void {
    console.error('CanvasArea: Failed to reset image:', error);
  },

  adjustmentsFailed(error: unknown): void {
    console.error('CanvasArea: Failed to apply adjustments:', error);
  },
};
