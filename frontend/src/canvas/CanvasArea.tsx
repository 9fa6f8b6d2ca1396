// The canvas: the selected photo framed at true proportions, with its toolbar and dialogs.
// The home page creates one per photo (keyed by its id). Its parts: the picture's loading
// (useCanvasImage), the room and the stage (useAvailableSize, frameView), the input
// (useCanvasInput), the drawing (FrameStage), the dialogs (CanvasDialogs) and the console
// lines (canvasLog); what is left here is the canvas's state over time.
import { ImageIcon, WandSparkles } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type Konva from 'konva';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import { isDataUrl, type Adjustments, type AdjustmentsChangeOptions, type CropRect, type PhotoItem } from '../model/photo';
import { layoutPhoto, offsetMm } from '../model/photoArea';
import type { PrintSettings } from '../model/print';
import { clampPosition, type Point, type Rect, type Size } from '../model/rect';
import { useImageProcessing } from '../image/useImageProcessing';
import { cn } from '../ui/cn';
import { useToast } from '../ui/Toast';
import { canvasLog, type SourceKind } from './canvasLog';
import { CanvasDialogs, type CanvasDialog } from './CanvasDialogs';
import { CanvasToolbar } from './CanvasToolbar';
import { FrameStage } from './FrameStage';
import { CENTRING_PAD_FIT, CENTRING_PAD_ZOOM, dragBounds, frameView, matShapes, screenCropMarks } from './geometry';
import { chooseImageSource } from './imageSource';
import { useAvailableSize } from './useAvailableSize';
import { useCanvasImage } from './useCanvasImage';
import { useCanvasInput } from './useCanvasInput';
import { useTimeouts } from './useTimeouts';

export interface CanvasAreaProps {
  selectedPhoto: PhotoItem | null;
  printSettings: PrintSettings;
  selectedFrameSize: FrameSizeSelection | null;
  originalFrameSize: FrameSizeSelection;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number | null;
  /** Counts the rebuilds asked for: the drawing is rebuilt whenever it changes. */
  rebuildRequest: number;
  /** The photo's offset from its opening's centre, in millimetres, as last dragged. */
  offset: Point;
  onImageAdjustmentsChange: (adjustments: Adjustments, options?: AdjustmentsChangeOptions) => void;
  onImageCrop: (dataUrl: string, cropRect: CropRect) => void;
  onImageReset: () => Promise<void>;
  /** The photo released after a drag, at this offset (millimetres, clamped to its opening). */
  onPhotoMoved: (offset: Point) => void;
  /** The photo's picture has loaded, at this size in pixels. */
  onImageLoaded: (size: Size) => void;
}

interface ToolbarCopy {
  photo: PhotoItem | null;
  isProcessing: boolean;
  isAutoEnhanced: boolean;
}

const NO_TOOLBAR: ToolbarCopy = { photo: null, isProcessing: false, isAutoEnhanced: false };
// The stage stays hidden this long after a load, a rebuild request and an enhancement.
const LOAD_SETTLE_MS = 300;
const REBUILD_MS = 200;
const ENHANCE_SETTLE_MS = 800;
// Adjustments reach the image hook after this much quiet.
const ADJUSTMENTS_WAIT_MS = 100;

const pictureSize = (image: HTMLImageElement): Size => ({
  width: image.naturalWidth || image.width,
  height: image.naturalHeight || image.height,
});

function sourceKind(photo: PhotoItem, cropOverride: string | null, processed: string | null): SourceKind {
  if (cropOverride) return 'cropOverride';
  if (processed) return 'processed';
  return isDataUrl(photo.dataUrl) ? 'dataUrl' : 'bestSource';
}

export function CanvasArea(props: CanvasAreaProps) {
  const {
    selectedPhoto: photo,
    printSettings,
    selectedFrameSize,
    originalFrameSize,
    selectedMatBoard,
    selectedMatWidth,
    rebuildRequest,
    offset,
    onImageAdjustmentsChange,
    onImageCrop,
    onImageReset,
    onPhotoMoved,
    onImageLoaded,
  } = props;
  const toast = useToast();
  const showHookError = useCallback((message: string) => toast.showError('Image Processing Error', message), [toast]);
  const hook = useImageProcessing({
    photo,
    onAdjustmentsChange: onImageAdjustmentsChange,
    printSettings,
    selectedFrameSize,
    selectedMatBoard,
    selectedMatWidth,
    onError: showHookError,
  });
  const { later, cancel } = useTimeouts();

  const [fitMode, setFitMode] = useState('Fit');
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(!!photo);
  const [enhancing, setEnhancing] = useState(false);
  const [enhanceRunning, setEnhanceRunning] = useState(false);
  const [cropOverride, setCropOverride] = useState<string | null>(null);
  const [layoutHidden, setLayoutHidden] = useState(false);
  const [dialog, setDialog] = useState<CanvasDialog>(null);
  const [toolbar, setToolbar] = useState<ToolbarCopy>(NO_TOOLBAR);

  // ---- state that follows the props (adjusted while rendering) ----
  // A rebuild asked for hides the stage until it ends (below).
  const [rebuildSeen, setRebuildSeen] = useState(rebuildRequest);
  const [rebuilding, setRebuilding] = useState(false);
  if (rebuildRequest !== rebuildSeen) {
    setRebuildSeen(rebuildRequest);
    if (photo) {
      setRebuilding(true);
      setLoaded(false);
      setLayoutHidden(true);
      setCropOverride(null);
    }
  }
  // A crop's picture is shown at once, until the image hook shows it itself.
  if (cropOverride && hook.processedImageUrl === cropOverride) setCropOverride(null);

  // ---- the picture ----
  const source = chooseImageSource(photo, cropOverride, hook.processedImageUrl);
  const shown = useCanvasImage(photo ? source : null, {
    onLoad: (image) => {
      setLoaded(true);
      setLayoutHidden(false);
      onImageLoaded(pictureSize(image));
      later(() => setBusy(false), LOAD_SETTLE_MS);
    },
    onError: () => {
      setLoaded(false);
      setBusy(false);
    },
  });
  // New data for the photo (a crop, a reset, its large preview) replaces the crop's picture,
  // unless it is that picture.
  const dataUrl = photo?.dataUrl ?? '';
  const [dataUrlSeen, setDataUrlSeen] = useState(dataUrl);
  if (dataUrl !== dataUrlSeen) {
    setDataUrlSeen(dataUrl);
    if (isDataUrl(dataUrl) && dataUrl !== cropOverride && shown?.source !== dataUrl) setCropOverride(null);
  }
  const stageHidden = busy || rebuilding;

  // ---- the stage ----
  const { measureRef, available } = useAvailableSize(!!photo);
  const natural = shown ? pictureSize(shown.image) : null;
  const view = frameView({
    frame: selectedFrameSize,
    chosenFrame: originalFrameSize,
    settings: printSettings,
    matBoard: selectedMatBoard,
    matWidth: selectedMatWidth,
    fitMode,
    image: natural,
    available,
  });
  const { printView, isLandscapeMode, stage, window: photoWin, matPx, scrollable } = view;
  const scale = stage.scale;
  const stageSize = { width: stage.width, height: stage.height };
  const layout = natural && !layoutHidden ? layoutPhoto(natural, photoWin, scale, offset) : null;

  // ---- the toolbar's copy: refreshed only while the photo is loaded and the canvas idle ----
  const live: ToolbarCopy = photo ? { photo, isProcessing: hook.isProcessing, isAutoEnhanced: hook.isAutoEnhanced } : NO_TOOLBAR;
  if (
    (!photo || (loaded && !stageHidden)) &&
    (toolbar.photo !== live.photo || toolbar.isProcessing !== live.isProcessing || toolbar.isAutoEnhanced !== live.isAutoEnhanced)
  ) {
    setToolbar(live);
  }
  if (enhanceRunning && !enhancing && !hook.isProcessing) setEnhanceRunning(false);

  // ---- console lines ----
  useEffect(() => {
    if (photo) canvasLog.photoShown(photo);
    // Once per canvas: the home page creates a canvas for each photo.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (photo) canvasLog.imageSource(photo, sourceKind(photo, cropOverride, hook.processedImageUrl), !!cropOverride, !!hook.processedImageUrl, source);
    // The choice is logged when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [photo, source]);
  useEffect(() => {
    if (photo && isDataUrl(dataUrlSeen) && shown && shown.source !== dataUrlSeen) canvasLog.newData(photo, shown.source);
    // Logged once for each new data URL.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dataUrlSeen]);
  const turnLogged = useRef(isLandscapeMode);
  useEffect(() => {
    if (natural && turnLogged.current !== isLandscapeMode) {
      canvasLog.frameTurned(natural, originalFrameSize, isLandscapeMode);
      turnLogged.current = isLandscapeMode;
    }
    // Logged when the orientation changes, with the picture that changed it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isLandscapeMode]);
  useEffect(() => {
    canvasLog.matSettings(selectedMatBoard, selectedMatWidth, selectedFrameSize, shown !== null);
    // Logged for each change of the mat or frame, with whether a picture is laid out anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedMatBoard, selectedMatWidth, selectedFrameSize]);
  const firstRebuild = useRef(rebuildRequest);
  useEffect(() => {
    if (!photo && rebuildSeen !== firstRebuild.current) canvasLog.rebuildWithoutPhoto();
    // A request the canvas without a photo has nothing to rebuild for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rebuildSeen]);

  // ---- rebuild on request: 200 ms, started again by a change of picture, stage or scale ----
  useEffect(() => {
    if (!rebuilding) return;
    canvasLog.rebuildStarted();
    const done = later(() => {
      canvasLog.rebuildDone();
      setRebuilding(false);
      setLayoutHidden(false);
      setLoaded(!!shown);
      setBusy(false);
    }, REBUILD_MS);
    return () => cancel(done);
  }, [rebuilding, shown, stage.width, stage.height, scale, later, cancel]);

  // ---- shown adjustments: 100 ms after the last change, while the hook is ready and idle ----
  const { brightness, contrast, saturation } = printSettings;
  const { applyAdjustments, isImageLibraryReady, isProcessing } = hook;
  useEffect(() => {
    if (!photo || !isImageLibraryReady || isProcessing) return;
    const id = window.setTimeout(() => {
      Promise.resolve()
        .then(() => applyAdjustments({ brightness: brightness ?? 0, contrast: contrast ?? 0, saturation: saturation ?? 0 }))
        .catch((error: unknown) => canvasLog.adjustmentsFailed(error));
    }, ADJUSTMENTS_WAIT_MS);
    return () => window.clearTimeout(id);
  }, [brightness, contrast, saturation, photo, isImageLibraryReady, isProcessing, applyAdjustments]);

  // ---- input ----
  const { scrollRef, panning, onMouseDown, onDoubleClick } = useCanvasInput({
    takesKeys: !!photo && dialog === null,
    mayReset: !hook.isProcessing && !enhancing,
    scale,
    scrollable,
    hasBox: !!photo,
    setFitMode,
    openReset: () => setDialog('reset'),
  });

  const onDragEnd = (event: Konva.KonvaEventObject<DragEvent>) => {
    const node = event.target;
    if (!layout) return;
    const bounds = dragBounds(stageSize, photoWin, printView, matPx);
    const size = { width: layout.photo.width, height: layout.photo.height };
    const pos = clampPosition({ x: node.x(), y: node.y() }, size, bounds);
    node.position(pos);
    node.getLayer()?.batchDraw();
    onPhotoMoved(offsetMm({ ...pos, ...size }, photoWin, scale));
  };

  // ---- toolbar and dialog actions ----
  const onAutoEnhanceClick = async () => {
    canvasLog.autoEnhanceClicked(photo, hook.isAutoEnhanced);
    if (hook.isAutoEnhanced) {
      hook.restoreAutoEnhance();
      return;
    }
    if (!hook.isImageLibraryReady) {
      toast.showError('Image Library Not Ready', 'Please wait for the image processing library to initialize.');
      return;
    }
    setEnhancing(true);
    setEnhanceRunning(true);
    setBusy(true);
    try {
      await hook.autoEnhance();
    } catch {
      // The hook reports its own failures.
    } finally {
      later(() => {
        setEnhancing(false);
        setBusy(false);
      }, ENHANCE_SETTLE_MS);
    }
  };

  const onResetConfirm = async () => {
    setDialog(null);
    canvasLog.resetStarted();
    try {
      await onImageReset();
      setLoaded(false);
      setBusy(false);
      setCropOverride(null);
      canvasLog.resetDone();
    } catch (error) {
      canvasLog.resetFailed(error);
    }
  };

  const onCrop = (url: string, cropRect: CropRect) => {
    setCropOverride(url);
    // The frame turns with the cropped picture once it has loaded.
    if (typeof cropRect.rotated === 'boolean') canvasLog.cropTurn(cropRect.rotated);
    onImageCrop(url, cropRect);
  };

  const onAdjustmentsApply = (adjustments: Adjustments) => {
    if (!hook.isImageLibraryReady) {
      toast.showError('Image Processing Not Ready', 'Please wait for the image processing engine to initialize.');
      return;
    }
    onImageAdjustmentsChange(adjustments);
  };

  // ---- drawing ----
  const mat = matPx !== null && selectedMatBoard ? matShapes(stageSize, matPx, selectedMatBoard.color) : null;
  const marks = printView ? screenCropMarks(printSettings, originalFrameSize, stageSize, scale, photoWin) : [];
  const clip: Rect | null = printView && photoWin.width > 0 && photoWin.height > 0 ? photoWin : null;
  const overlayShown = !loaded || stageHidden || enhancing || !!photo?.isLoadingHighRes;
  const overlayOpaque = stageHidden || enhancing || !!photo?.isLoadingHighRes;
  const pad = fitMode === 'Fit' ? CENTRING_PAD_FIT : CENTRING_PAD_ZOOM;

  return (
    <div className="flex flex-col h-full w-full min-h-0 min-w-0">
      <CanvasToolbar
        selectedPhoto={toolbar.photo}
        canvasFitMode={fitMode}
        onCanvasFitModeChange={setFitMode}
        isProcessing={toolbar.isProcessing}
        isEnhanceStarting={enhanceRunning}
        isAutoEnhanced={toolbar.isAutoEnhanced}
        onCropClick={() => setDialog('crop')}
        onAutoEnhanceClick={() => void onAutoEnhanceClick()}
        onAdjustmentsClick={() => setDialog('adjust')}
        onResetClick={() => setDialog('reset')}
      />
      <div ref={measureRef} className="relative flex-1 min-h-0 min-w-0">
        <div
          ref={scrollRef}
          data-testid="canvas-scroll"
          className={cn('absolute inset-0 right-panel-scrollbar', fitMode === 'Fit' ? 'overflow-hidden' : 'overflow-auto')}
          style={{ cursor: panning ? 'grabbing' : scrollable ? 'grab' : 'default' }}
          onMouseDown={onMouseDown}
          onDoubleClick={onDoubleClick}
        >
          {photo ? (
            <div
              className="flex items-center justify-center"
              style={{
                padding: pad,
                minWidth: '100%',
                minHeight: '100%',
                width: fitMode === 'Fit' ? undefined : 'max-content',
                boxSizing: 'border-box',
              }}
            >
              <div className="relative bg-white rounded-sm shadow-2xl flex-shrink-0" style={{ width: stage.width, height: stage.height }}>
                <div
                  data-testid="canvas-stage"
                  style={{
                    opacity: stageHidden || enhancing ? 0 : photo.isLoadingHighRes ? 0.6 : 1,
                    filter: photo.isLoadingHighRes ? 'grayscale(1)' : undefined,
                    transition: 'opacity 300ms',
                  }}
                >
                  <FrameStage
                    size={stageSize}
                    image={shown?.image ?? null}
                    photo={layout?.photo ?? null}
                    clip={clip}
                    draggable={!scrollable}
                    onDragEnd={onDragEnd}
                    mat={mat}
                    marks={marks}
                  />
                </div>
                {overlayShown && (
                  <div
                    data-testid="canvas-overlay"
                    className={cn(
                      'absolute inset-0 flex flex-col items-center justify-center gap-3 text-theme-secondary rounded-sm',
                      loaded ? 'bg-white/30 backdrop-blur-[1px]' : 'bg-white/95',
                      !overlayOpaque && 'pointer-events-none',
                    )}
                    style={{ opacity: overlayOpaque ? 1 : 0, transition: 'opacity 500ms' }}
                  >
                    <div className="flex items-center gap-2">
                      {enhancing && <WandSparkles size={24} className="text-theme-blue animate-pulse" />}
                      <div className="w-8 h-8 rounded-full border-4 border-theme-blue border-t-transparent animate-spin" />
                    </div>
                    <span className="text-sm">{enhancing ? 'Enhancing image...' : 'Loading...'}</span>
                  </div>
                )}
              </div>
            </div>
          ) : (
            <div className="flex flex-col items-center justify-center h-full text-theme-secondary">
              <ImageIcon size={64} className="opacity-30 mb-4" />
              <p className="text-lg">No photo selected</p>
              <p className="text-sm mt-1">Choose a photo from the library to see the preview</p>
            </div>
          )}
        </div>
      </div>
      <CanvasDialogs
        open={dialog}
        onClose={() => setDialog(null)}
        photo={photo}
        printSettings={printSettings}
        selectedFrameSize={selectedFrameSize}
        selectedMatBoard={selectedMatBoard}
        selectedMatWidth={selectedMatWidth}
        isLandscapeMode={isLandscapeMode}
        onCrop={onCrop}
        onAdjustmentsApply={onAdjustmentsApply}
        onResetConfirm={() => void onResetConfirm()}
      />
    </div>
  );
}

export default CanvasArea;
