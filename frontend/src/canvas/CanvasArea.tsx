import { ImageIcon, WandSparkles } from 'lucide-react';
import { useCallback, useEffect, useEffectEvent, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { Group, Image as KonvaImage, Layer, Line, Rect as KonvaRect, Stage } from 'react-konva';
import type Konva from 'konva';
import { CROP_MARK_COLOR } from '../model/cropMarks';
import { activeMatInches, frameFollowsImage, isPrintPreview, type FrameSizeSelection, type MatBoardSelection } from '../model/frame';
import type { Adjustments, AdjustmentsChangeOptions, CropRect, PhotoItem } from '../model/photo';
import { photoWindow, type CanvasViewport } from '../model/photoArea';
import type { PrintSettings } from '../model/print';
import { clampPosition, type Rect, type Size } from '../model/rect';
import { MM_PER_INCH } from '../model/units';
import { useImageProcessing } from '../image/useImageProcessing';
import { cn } from '../ui/cn';
import { useToast } from '../ui/Toast';
import { AdjustmentsModal } from './AdjustmentsModal';
import { CanvasToolbar } from './CanvasToolbar';
import { CropRotateModal } from './CropRotateModal';
import { dragBounds, layoutPhoto, makeViewport, matShapes, offsetMm, screenCropMarks, stageLayout, zoomStep } from './geometry';
import { ResetPhotoDialog } from './ResetPhotoDialog';
import { chooseImageSource, isEditableTarget, isInsideControl } from './imageSource';

export interface CanvasAreaProps {
  selectedPhoto: PhotoItem | null;
  printSettings: PrintSettings;
  selectedFrameSize: FrameSizeSelection | null;
  originalFrameSize: FrameSizeSelection;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number | null;
  shouldResetCanvas?: boolean;
  savedViewport: CanvasViewport | null;
  onImageAdjustmentsChange: (adjustments: Adjustments, options?: AdjustmentsChangeOptions) => void;
  onImageCrop: (dataUrl: string, cropRect: CropRect) => void;
  onImageReset: () => Promise<void>;
  onCanvasResetComplete: () => void;
  onViewportComputed: (viewport: CanvasViewport) => void;
}

interface ShownImage {
  image: HTMLImageElement;
  photoId: string;
  source: string;
}

/** The load under way: only a load that still matches all three may be shown. */
interface LoadingMarker {
  photoId: string;
  source: string;
  generation: number;
}

interface ToolbarCopy {
  photo: PhotoItem | null;
  isProcessing: boolean;
  isAutoEnhanced: boolean;
}

const NO_TOOLBAR: ToolbarCopy = { photo: null, isProcessing: false, isAutoEnhanced: false };
const CENTRING_PAD_FIT = 24;
const CENTRING_PAD_ZOOM = 16;

const cut50 = (s: string | null | undefined) => (s ? s.slice(0, 50) : 'empty');
const nameOr = (v: { name?: string } | null | undefined) => v?.name ?? 'None';

export function CanvasArea(props: CanvasAreaProps) {
  const {
    selectedPhoto: photo,
    printSettings,
    selectedFrameSize,
    originalFrameSize,
    selectedMatBoard,
    selectedMatWidth,
    shouldResetCanvas = false,
    savedViewport,
    onImageAdjustmentsChange,
    onImageCrop,
    onImageReset,
    onCanvasResetComplete,
    onViewportComputed,
  } = props;
  const toast = useToast();
  const showHookError = useCallback((message: string) => toast.showError('Image Processing Error', message), [toast]);
  const hook = useImageProcessing(
    photo,
    onImageAdjustmentsChange,
    printSettings,
    selectedFrameSize,
    selectedMatBoard,
    selectedMatWidth,
    showHookError,
  );

  const [fitMode, setFitMode] = useState('Fit');
  const [isLandscapeMode, setIsLandscapeMode] = useState(false);
  const [available, setAvailable] = useState<Size | null>(null);
  const [shown, setShown] = useState<ShownImage | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(!!photo);
  const [enhancing, setEnhancing] = useState(false);
  const [enhanceRunning, setEnhanceRunning] = useState(false);
  const [cropOverride, setCropOverride] = useState<string | null>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [layoutHidden, setLayoutHidden] = useState(false);
  const [panning, setPanning] = useState(false);
  const [cropOpen, setCropOpen] = useState(false);
  const [adjustOpen, setAdjustOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [toolbar, setToolbar] = useState<ToolbarCopy>(NO_TOOLBAR);

  const measureRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const imageNodeRef = useRef<Konva.Image | null>(null);
  const marker = useRef<LoadingMarker | null>(null);
  // The frame view's latest layout report, until it is handed over (see flushViewport).
  const pendingReport = useRef<{ vp: CanvasViewport; x: number; y: number } | null>(null);
  const generation = useRef(0);
  const timers = useRef(new Set<number>());

  const later = useCallback((fn: () => void, ms: number) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
    return id;
  }, []);
  const cancel = useCallback((id: number) => {
    window.clearTimeout(id);
    timers.current.delete(id);
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending) window.clearTimeout(id);
      pending.clear();
    };
  }, []);

  // ---- geometry (derived) ----
  const printView = isPrintPreview(selectedFrameSize);
  // Another frame size while a photo is shown: the frame follows the photo again, by the
  // new frame's shape (adjusted while rendering, before the stage is laid out).
  const frameShape = printView || !selectedFrameSize ? null : `${selectedFrameSize.width_mm}x${selectedFrameSize.height_mm}`;
  const [orientedShape, setOrientedShape] = useState(frameShape);
  if (frameShape !== orientedShape) {
    setOrientedShape(frameShape);
    if (frameShape !== null && selectedFrameSize && shown && shown.photoId === photo?.id) {
      const image = { width: shown.image.naturalWidth, height: shown.image.naturalHeight };
      const turned = frameFollowsImage(selectedFrameSize, image);
      if (turned !== isLandscapeMode) {
        console.log('CanvasArea: frame orientation follows image', {
          imageAspect: (image.width / image.height).toFixed(2),
          frameAspect: ((selectedFrameSize.width_mm ?? 0) / (selectedFrameSize.height_mm ?? 0)).toFixed(2),
          isLandscapeMode: turned,
        });
        setIsLandscapeMode(turned);
      }
    }
  }
  const matInches = printView ? null : activeMatInches(selectedMatBoard, selectedMatWidth);
  const availableSize = available ?? { width: window.innerWidth - 272, height: window.innerHeight - 70 };
  const stage = stageLayout(selectedFrameSize, fitMode, isLandscapeMode, printSettings, availableSize);
  const scale = stage.scale;
  const stageSize = { width: stage.width, height: stage.height };
  const photoWin = photoWindow({ stage: stageSize, scale, frame: selectedFrameSize, settings: printSettings, matInches });
  const matPx = matInches === null ? null : matInches * MM_PER_INCH * scale;
  const natural = shown ? { width: shown.image.naturalWidth || shown.image.width, height: shown.image.naturalHeight || shown.image.height } : null;
  const offsetIn = printView ? { x: savedViewport?.offsetX_mm ?? 0, y: savedViewport?.offsetY_mm ?? 0 } : offset;
  const layout = natural && !layoutHidden ? layoutPhoto(natural, photoWin, scale, offsetIn) : null;
  const scrollable =
    fitMode !== 'Fit' &&
    (stage.width + 2 * CENTRING_PAD_ZOOM > availableSize.width || stage.height + 2 * CENTRING_PAD_ZOOM > availableSize.height);

  // ---- image choice and loading ----
  const source = chooseImageSource(photo, cropOverride, hook.processedImageUrl);
  useEffect(() => {
    if (!photo) return;
    console.log('CanvasArea: Selected image source', {
      sourceType: cropOverride ? 'cropOverride' : hook.processedImageUrl ? 'processed' : photo.dataUrl?.startsWith('data:') ? 'dataUrl' : 'bestSource',
      hasCropOverride: !!cropOverride,
      hasProcessedImage: !!hook.processedImageUrl,
      hasDataUrl: !!photo.dataUrl,
      imageUrlLength: cut50(source),
    });
  }, [photo, cropOverride, hook.processedImageUrl, source]);

  const onImageLoaded = useEffectEvent((image: HTMLImageElement, photoId: string, src: string) => {
    setShown({ image, photoId, source: src });
    setLoaded(true);
    setLayoutHidden(false);
    if (selectedFrameSize && !printView) {
      const turned = frameFollowsImage(selectedFrameSize, { width: image.naturalWidth, height: image.naturalHeight });
      if (turned !== isLandscapeMode) {
        const fw = selectedFrameSize.width_mm ?? 0;
        const fh = selectedFrameSize.height_mm ?? 0;
        console.log('CanvasArea: frame orientation follows image', {
          imageAspect: (image.naturalWidth / image.naturalHeight).toFixed(2),
          frameAspect: (fw / fh).toFixed(2),
          isLandscapeMode: turned,
        });
        setIsLandscapeMode(turned);
      }
    }
    later(() => setBusy(false), 300);
  });

  useEffect(() => {
    if (!photo) {
      marker.current = null;
      return;
    }
    if (shown && shown.photoId === photo.id && shown.source === source) {
      marker.current = null;
      return;
    }
    const current = marker.current;
    if (current && current.photoId === photo.id && current.source === source) return;
    if (!source) return;
    const gen = ++generation.current;
    marker.current = { photoId: photo.id, source, generation: gen };
    const image = new window.Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => {
      if (marker.current?.generation !== gen) {
        console.log('CanvasArea: Image load completed but photo changed, ignoring', {
          loadingId: photo.id,
          currentId: marker.current?.photoId ?? null,
        });
        return;
      }
      onImageLoaded(image, photo.id, source);
    };
    image.onerror = () => {
      if (marker.current?.generation !== gen) {
        console.log('CanvasArea: Image load error but photo changed, ignoring');
        return;
      }
      console.error('Failed to load image');
      marker.current = null;
      setLoaded(false);
      setBusy(false);
    };
    image.src = source;
  }, [photo, source, shown]);

  // A crop override only bridges the time until the image hook shows the cropped picture itself.
  useEffect(() => {
    if (cropOverride && hook.processedImageUrl === cropOverride) later(() => setCropOverride(null), 0);
  }, [cropOverride, hook.processedImageUrl, later]);

  // New data for the same photo (a crop, a reset, or the large preview replacing the small
  // one) centres the photo again. A crop's own picture is already the crop override and is
  // not loaded a second time.
  const lastDataUrl = useRef(photo?.dataUrl ?? '');
  useEffect(() => {
    const next = photo?.dataUrl ?? '';
    const previous = lastDataUrl.current;
    lastDataUrl.current = next;
    if (!photo || next === previous || !next.startsWith('data:')) return;
    const reload = next !== cropOverride && !(shown && shown.source === next);
    if (reload) {
      console.log('CanvasArea: DataUrl changed, forcing canvas update', {
        photoId: photo.id,
        photoName: photo.name,
        oldDataUrl: cut50(shown?.source),
        newDataUrl: cut50(next),
      });
      marker.current = null;
    }
    later(() => {
      if (reload) setCropOverride(null);
      // A layout report still pending carries the old offset and would bring it back.
      pendingReport.current = null;
      setOffset({ x: 0, y: 0 });
    }, 0);
  }, [photo, cropOverride, shown, later]);

  useEffect(() => {
    if (!shown || shown.photoId === photo?.id) return;
    console.log('CanvasArea: Detected old image node by photoId, clearing');
    const id = later(() => {
      setShown(null);
      setLoaded(false);
    }, 100);
    return () => cancel(id);
  }, [shown, photo, later, cancel]);

  useEffect(() => {
    if (photo) {
      console.log('CanvasArea: Photo changed, resetting canvas state', {
        photoName: photo.name,
        photoId: photo.id,
        previousImageNode: false,
      });
    }
    // Logged once per canvas: the home page creates a canvas for each photo.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- toolbar copy: refreshed only while the photo is loaded and the canvas idle ----
  const live: ToolbarCopy = photo
    ? { photo, isProcessing: hook.isProcessing, isAutoEnhanced: hook.isAutoEnhanced }
    : NO_TOOLBAR;
  if ((!photo || (loaded && !busy)) &&
    (toolbar.photo !== live.photo || toolbar.isProcessing !== live.isProcessing || toolbar.isAutoEnhanced !== live.isAutoEnhanced)) {
    setToolbar(live);
  }
  if (enhanceRunning && !enhancing && !hook.isProcessing) setEnhanceRunning(false);

  // ---- measuring ----
  useEffect(() => {
    if (!photo) return;
    let timer: number | undefined;
    const measure = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        const el = measureRef.current;
        if (el && el.clientWidth > 0 && el.clientHeight > 0) setAvailable({ width: el.clientWidth, height: el.clientHeight });
        else setAvailable(null);
      }, 10);
    };
    measure();
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    if (observer && measureRef.current) observer.observe(measureRef.current);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [photo]);

  // ---- diagnostics ----
  useEffect(() => {
    const fields = {
      selectedMatBoard: nameOr(selectedMatBoard),
      selectedMatWidth: selectedMatWidth ?? 'None',
      selectedFrameSize: nameOr(selectedFrameSize),
    };
    console.log('CanvasArea: Current Mat Board settings', fields);
    if (imageNodeRef.current) console.log('CanvasArea: Mat Board or Frame Size changed, recalculating photo layout', fields);
  }, [selectedMatBoard, selectedMatWidth, selectedFrameSize]);

  // ---- viewport report of the frame view, on the next turn after a layout ----
  // The latest frame-view layout's report is kept until it is handed over: a switch to
  // the print view (which makes no report) right after a mat or frame change must not
  // drop it, or the home page keeps the previous geometry's window. Only unmounting
  // (another photo) and new data (which centres the photo) drop it.
  const flushViewport = useEffectEvent(() => {
    const pending = pendingReport.current;
    if (!pending) return;
    pendingReport.current = null;
    setOffset((o) => (o.x === pending.x && o.y === pending.y ? o : { x: pending.x, y: pending.y }));
    onViewportComputed(pending.vp);
  });
  const lx = layout?.photo.x;
  const ly = layout?.photo.y;
  const lw = layout?.photo.width;
  const lh = layout?.photo.height;
  const ox = layout?.offset.x;
  const oy = layout?.offset.y;
  const nw = natural?.width;
  useEffect(() => {
    if (printView || lw === undefined || ox === undefined || oy === undefined || !nw) return;
    const scheduled = pendingReport.current !== null;
    pendingReport.current = { vp: makeViewport(photoWin, scale, lw / nw, { x: ox, y: oy }), x: ox, y: oy };
    if (!scheduled) later(() => flushViewport(), 0);
    // The window follows from the stage, scale and mat, which move the photo too.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [printView, lx, ly, lw, lh, ox, oy, nw, scale, photoWin.x, photoWin.y, photoWin.width, photoWin.height, later]);

  const onDragEnd = (event: Konva.KonvaEventObject<DragEvent>) => {
    const node = event.target;
    if (!layout || !natural) return;
    const bounds = dragBounds(stageSize, photoWin, printView, matPx);
    const size = { width: layout.photo.width, height: layout.photo.height };
    const pos = clampPosition({ x: node.x(), y: node.y() }, size, bounds);
    node.position(pos);
    node.getLayer()?.batchDraw();
    const next = offsetMm({ ...pos, ...size }, photoWin, scale);
    pendingReport.current = null; // the drag's own report supersedes a layout's
    setOffset(next);
    const imageScale = size.width / Math.max(1, natural.width || size.width);
    onViewportComputed(makeViewport(photoWin, scale, imageScale, next));
  };

  // ---- rebuild on request ----
  const finishReset = useEffectEvent(() => {
    console.log('CanvasArea: Canvas reset complete, reloading content');
    setLayoutHidden(false);
    setLoaded(!!shown);
    setBusy(false);
    onCanvasResetComplete();
  });
  useEffect(() => {
    if (!shouldResetCanvas) return;
    if (!photo) {
      console.log('CanvasArea: Canvas reset requested but no photo selected');
      onCanvasResetComplete();
      return;
    }
    console.log('CanvasArea: Canvas reset triggered, clearing and rebuilding canvas');
    const start = later(() => {
      setLoaded(false);
      setBusy(true);
      setLayoutHidden(true);
      setCropOverride(null);
    }, 0);
    const done = later(() => finishReset(), 200);
    return () => {
      cancel(start);
      cancel(done);
    };
    // A change of the image, the stage size or the scale starts the rebuild again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shouldResetCanvas, shown, stage.width, stage.height, scale]);

  // ---- shown adjustments: 100 ms after the last change ----
  const { brightness, contrast, saturation } = printSettings;
  const applyAdjustments = hook.applyAdjustments;
  useEffect(() => {
    if (!photo || !hook.isImageLibraryReady || hook.isProcessing) return;
    const id = window.setTimeout(() => {
      Promise.resolve()
        .then(() => applyAdjustments({ brightness: brightness ?? 0, contrast: contrast ?? 0, saturation: saturation ?? 0 }))
        .catch((error: unknown) => console.error('CanvasArea: Failed to apply adjustments:', error));
    }, 100);
    return () => window.clearTimeout(id);
  }, [brightness, contrast, saturation, photo, hook.isImageLibraryReady, hook.isProcessing, applyAdjustments]);

  // ---- keys ----
  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (isEditableTarget(document.activeElement) || isEditableTarget(event.target)) return;
    if (cropOpen || adjustOpen || resetOpen || !photo) return;
    const k = event.key;
    if (k === 'r' || k === 'R') {
      event.preventDefault();
      if (!hook.isProcessing && !enhancing) setResetOpen(true);
    } else if (k === 'f' || k === 'F') {
      event.preventDefault();
      setFitMode('Fit');
    } else if (k === '0') {
      event.preventDefault();
      setFitMode('100%');
    } else if (k === '+' || k === '=') {
      event.preventDefault();
      setFitMode((m) => zoomStep(m, scale, true));
    } else if (k === '-' || k === '_') {
      event.preventDefault();
      setFitMode((m) => zoomStep(m, scale, false));
    }
  });
  useEffect(() => {
    const handler = (event: KeyboardEvent) => onKey(event);
    window.addEventListener('keydown', handler);
    return () => window.removeEventListener('keydown', handler);
  }, []);

  // ---- wheel: Ctrl/Meta zooms, never the page ----
  const onWheel = useEffectEvent((event: WheelEvent) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    const movement = event.deltaY !== 0 ? event.deltaY : event.deltaX;
    if (movement === 0) return;
    setFitMode((m) => zoomStep(m, scale, movement < 0, event.shiftKey));
  });
  const hasPhoto = !!photo;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const handler = (event: WheelEvent) => onWheel(event);
    el.addEventListener('wheel', handler, { passive: false });
    return () => el.removeEventListener('wheel', handler);
  }, [hasPhoto]);

  // ---- panning a zoomed view ----
  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    const box = scrollRef.current;
    if (!box || !scrollable || event.button !== 0 || isInsideControl(event.target)) return;
    if (!(event.target instanceof HTMLCanvasElement)) {
      event.preventDefault();
      event.stopPropagation();
    }
    const start = { x: event.clientX, y: event.clientY, left: box.scrollLeft, top: box.scrollTop };
    const bodyStyle = document.body.style;
    const previousSelect = bodyStyle.userSelect;
    bodyStyle.userSelect = 'none';
    setPanning(true);
    const move = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      box.scrollLeft = start.left + (start.x - e.clientX);
      box.scrollTop = start.top + (start.y - e.clientY);
    };
    const up = () => {
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', up, true);
      bodyStyle.userSelect = previousSelect;
      setPanning(false);
    };
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', up, true);
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (isInsideControl(event.target)) return;
    setFitMode('Fit');
  };

  // ---- toolbar actions ----
  const onAutoEnhanceClick = async () => {
    console.log('CanvasArea: Auto Enhance clicked', { photoId: photo?.id, photoName: photo?.name, isAutoEnhanced: hook.isAutoEnhanced });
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
      }, 800);
    }
  };

  const onResetConfirm = async () => {
    setResetOpen(false);
    console.log('CanvasArea: Starting complete reset to original file');
    try {
      await onImageReset();
      setLoaded(false);
      setBusy(false);
      setCropOverride(null);
      console.log('CanvasArea: Reset completed successfully');
    } catch (error) {
      console.error('CanvasArea: Failed to reset image:', error);
    }
  };

  const onCrop = (dataUrl: string, cropRect: CropRect) => {
    setCropOverride(dataUrl);
    if (typeof cropRect.rotated === 'boolean') {
      console.log('CanvasArea: Updating landscape mode based on crop result', { rotated: cropRect.rotated });
      setIsLandscapeMode(cropRect.rotated);
    }
    onImageCrop(dataUrl, cropRect);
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
  const clip: Rect | null = printView && savedViewport && photoWin.width > 0 && photoWin.height > 0 ? photoWin : null;
  const overlayShown = !loaded || busy || enhancing || !!photo?.isLoadingHighRes;
  const overlayOpaque = busy || enhancing || !!photo?.isLoadingHighRes;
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
        onCropClick={() => setCropOpen(true)}
        onAutoEnhanceClick={() => void onAutoEnhanceClick()}
        onAdjustmentsClick={() => setAdjustOpen(true)}
        onResetClick={() => setResetOpen(true)}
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
                    opacity: busy || enhancing ? 0 : photo.isLoadingHighRes ? 0.6 : 1,
                    filter: photo.isLoadingHighRes ? 'grayscale(1)' : undefined,
                    transition: 'opacity 300ms',
                  }}
                >
                  <Stage width={stage.width} height={stage.height}>
                    <Layer>
                      <KonvaRect x={0} y={0} width={stage.width} height={stage.height} fill="#ffffff" />
                    </Layer>
                    <Layer>
                      {shown && layout && (
                        <Group clipX={clip?.x} clipY={clip?.y} clipWidth={clip?.width} clipHeight={clip?.height}>
                          <KonvaImage
                            ref={imageNodeRef}
                            image={shown.image}
                            x={layout.photo.x}
                            y={layout.photo.y}
                            width={layout.photo.width}
                            height={layout.photo.height}
                            draggable={!scrollable}
                            onDragEnd={onDragEnd}
                          />
                        </Group>
                      )}
                    </Layer>
                    <Layer listening={false}>
                      {mat && (
                        <>
                          {mat.bands.map((b, i) => (
                            <KonvaRect key={`band${i}`} {...b} fill={mat.color} />
                          ))}
                          <KonvaRect {...mat.outline} stroke={mat.color} strokeWidth={2} />
                          {mat.bevel.map((b, i) => (
                            <Line key={`bevel${i}`} points={b.points} closed fill={b.fill} />
                          ))}
                        </>
                      )}
                      {marks.map((m, i) => (
                        <KonvaRect key={`mark${i}`} {...m} fill={CROP_MARK_COLOR} />
                      ))}
                    </Layer>
                  </Stage>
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
      {photo && cropOpen && (
        <CropRotateModal
          photo={photo}
          isOpen={cropOpen}
          onClose={() => setCropOpen(false)}
          onCrop={onCrop}
          selectedFrameSize={selectedFrameSize}
          isLandscapeMode={isLandscapeMode}
        />
      )}
      {photo && (
        <AdjustmentsModal
          photo={photo}
          isOpen={adjustOpen}
          onClose={() => setAdjustOpen(false)}
          onApply={onAdjustmentsApply}
          printSettings={printSettings}
          selectedFrameSize={selectedFrameSize}
          selectedMatBoard={selectedMatBoard}
          selectedMatWidth={selectedMatWidth}
        />
      )}
      <ResetPhotoDialog isOpen={resetOpen} onConfirm={() => void onResetConfirm()} onCancel={() => setResetOpen(false)} />
    </div>
  );
}

export default CanvasArea;
