// The state the home page shares with the side panels and the canvas, and its handlers.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell';
import { SettingsStorage } from '../settings/settingsStorage';
import { applyGeometryToPreview, hasGeometryEdits } from '../image/editState';
import { usePhotos } from '../library/photoStore';
import { thumbnailCache } from '../library/thumbnailCache';
import { useToast } from '../ui/Toast';
import {
  applyPrintSettingsChange,
  choosePrinterName,
  errorName,
  initialFrameSize,
  initialMatBoard,
  initialPrintSettings,
  printPhotoArea,
  validMatWidth,
  viewportChanged,
  viewportFitsFrame,
  withAdjustments,
  withPhotoSize,
} from './homeRules';
import type { ActivePanel } from '../frame/NavigationRail';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import { neutralOperationState, type Adjustments, type AdjustmentsChangeOptions, type CropRect, type OperationState, type PhotoItem } from '../model/photo';
import type { CanvasViewport } from '../model/photoArea';
import type { PrinterInfo, PrintSettings, PrintSettingsChange } from '../model/print';
import { MM_PER_INCH } from '../model/units';
import type { LoadPrintPreview } from '../panels/printRules';
import type { PrintAction } from './printAction';

interface GeometryEntry {
  source: string;
  key: string;
  output: string;
}

function adjustmentsEqual(a: Adjustments, b: Adjustments): boolean {
  return a.brightness === b.brightness && a.contrast === b.contrast && a.saturation === b.saturation;
}

function isDataUrl(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '' && value.startsWith('data:');
}

export interface HomeServices {
  printAction?: PrintAction;
  loadPrintPreview?: LoadPrintPreview;
}

export function useHomeState({ printAction, loadPrintPreview }: HomeServices = {}) {
  const toast = useToast();
  const { showError } = toast;
  const { recordSelection } = usePhotos();

  const [selectedPhoto, setSelectedPhoto] = useState<PhotoItem | null>(null);
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [activePanel, setActivePanel] = useState<ActivePanel>('library');
  const [shouldResetCanvas, setShouldResetCanvas] = useState(false);
  const [printSettings, setPrintSettings] = useState<PrintSettings>(() => initialPrintSettings(SettingsStorage.getPrintSettings()));
  const [isPrinting, setIsPrinting] = useState(false);
  const [savedViewport, setSavedViewport] = useState<CanvasViewport | null>(null);
  const [selectedFrameSize, setSelectedFrameSize] = useState<FrameSizeSelection>(() => initialFrameSize(SettingsStorage.getFrameSize()));
  const [selectedMatBoard, setSelectedMatBoard] = useState<MatBoardSelection | null>(() => initialMatBoard(SettingsStorage.getMatBoard()));
  const [selectedMatWidth, setSelectedMatWidth] = useState<number>(() => validMatWidth(SettingsStorage.getMatWidth()));

  // The kept viewport belongs to the photo whose canvas reported it: another selection
  // (or none) starts without one (adjusted while rendering, before the new canvas mounts).
  const [viewportPhotoId, setViewportPhotoId] = useState<string | null>(null);
  const selectedId = selectedPhoto?.id ?? null;
  if (selectedId !== viewportPhotoId) {
    setViewportPhotoId(selectedId);
    setSavedViewport(null);
  }
  // The viewport the preview and the print may use: only one made for the current frame and mat.
  const currentViewport =
    savedViewport && viewportFitsFrame(savedViewport, selectedFrameSize, selectedMatBoard, selectedMatWidth) ? savedViewport : null;

  // Per-photo memories for the life of the page.
  const editMemory = useRef(new Map<string, OperationState>());
  const geometryCache = useRef(new Map<string, GeometryEntry>());
  const printPreviewKey = useRef('');
  // Selections that finish out of order: only the latest request may set the selection.
  // A confirmed reset is a request too; while it runs, a selection of the same photo (its
  // large preview arriving, a click on its card) would bring back the old edits, so the
  // reset wins over it.
  const selectionRequest = useRef({ seq: 0, photoId: '', resetting: false });

  // The print settings are stored on every change (and so once at start).
  useEffect(() => {
    SettingsStorage.savePrintSettings(printSettings);
  }, [printSettings]);

  const applyPrinters = useCallback((list: unknown) => {
    const found = Array.isArray(list) ? (list as PrinterInfo[]) : [];
    setPrinters(found);
    setPrintSettings((current) => {
      const name = choosePrinterName(current.printer_name, found);
      return name === current.printer_name ? current : { ...current, printer_name: name };
    });
  }, []);

  // A failed printer query changes nothing and shows nothing.
  const loadPrinters = useCallback(() => {
    invoke<PrinterInfo[]>('get_printers_cross_platform').then(applyPrinters, () => {});
  }, [applyPrinters]);

  useEffect(() => {
    let live = true;
    invoke<PrinterInfo[]>('get_printers_cross_platform').then(
      (list) => {
        if (live) applyPrinters(list);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [applyPrinters]);

  // Shows a selection, with its adjustments mirrored into the print settings.
  const showSelection = useCallback((photo: PhotoItem | null) => {
    setSelectedPhoto(photo);
    const adjustments = photo?.operationState?.adjustments;
    if (adjustments) setPrintSettings((current) => withAdjustments(current, adjustments));
  }, []);

  const resolvePreview = useCallback(async (photo: PhotoItem): Promise<PhotoItem> => {
    if (isDataUrl(photo.dataUrl)) return photo;
    if (photo.thumbnail_path) {
      try {
        const url = await thumbnailCache.getThumbnailFromFile(photo.thumbnail_path);
        if (url) return { ...photo, dataUrl: url };
      } catch (error) {
        console.error('HomePage: Failed to load thumbnail from disk', error);
      }
    }
    // No file scheme serves stored photos, so a photo without a readable preview keeps its own.
    return photo;
  }, []);

  const onSelectPhoto = useCallback(
    async (photo: PhotoItem) => {
      const request = selectionRequest.current;
      if (request.resetting && request.photoId === photo.id) return;
      const seq = ++request.seq;
      request.photoId = photo.id;
      request.resetting = false;
      const resolved = await resolvePreview(photo);
      const edits = editMemory.current.get(photo.id) ?? photo.operationState ?? neutralOperationState();
      let dataUrl = resolved.dataUrl;
      if (isDataUrl(dataUrl) && hasGeometryEdits(edits)) {
        const key = JSON.stringify({ r: edits.rotation ?? 0, c: edits.cropRect ?? null });
        const cached = geometryCache.current.get(photo.id);
        if (cached && cached.source === dataUrl && cached.key === key) {
          dataUrl = cached.output;
        } else {
          try {
            const output = await applyGeometryToPreview(dataUrl, edits);
            geometryCache.current.set(photo.id, { source: dataUrl, key, output });
            dataUrl = output;
          } catch (error) {
            console.error('HomePage: failed to re-apply crop to preview', error);
          }
        }
      }
      if (seq !== selectionRequest.current.seq) return;
      showSelection({ ...resolved, dataUrl, operationState: edits });
    },
    [resolvePreview, showSelection],
  );

  const onPhotoDeleted = useCallback((photoId: string) => {
    const request = selectionRequest.current;
    if (request.photoId === photoId) Object.assign(request, { seq: request.seq + 1, photoId: '', resetting: false });
    setSelectedPhoto((current) => (current?.id === photoId ? null : current));
    editMemory.current.delete(photoId);
    geometryCache.current.delete(photoId);
  }, []);

  const onFrameSizeChange = useCallback((frameSize: FrameSizeSelection) => {
    setSelectedFrameSize(frameSize);
    SettingsStorage.saveFrameSize(frameSize);
  }, []);

  const onMatBoardChange = useCallback((board: MatBoardSelection | null, width: number | null) => {
    const matWidth = validMatWidth(width);
    setSelectedMatBoard(board);
    setSelectedMatWidth(matWidth);
    SettingsStorage.saveMatBoard(board);
    SettingsStorage.saveMatWidth(matWidth);
    setPrintSettings((current) => ({ ...current, border_mm: matWidth * MM_PER_INCH }));
  }, []);

  const onPrintSettingsChange = useCallback((change: PrintSettingsChange) => {
    setPrintSettings((current) => applyPrintSettingsChange(current, change));
  }, []);

  const onOrientationChange = useCallback(() => setShouldResetCanvas(true), []);

  const onImageAdjustmentsChange = useCallback((adjustments: Adjustments, options?: AdjustmentsChangeOptions) => {
    setPrintSettings((current) => withAdjustments(current, adjustments));
    setSelectedPhoto((current) => {
      if (!current) return current;
      const state = current.operationState ?? neutralOperationState();
      const autoEnhance = options?.autoEnhance ?? state.autoEnhance;
      if (adjustmentsEqual(state.adjustments, adjustments) && autoEnhance === state.autoEnhance) return current;
      const next: OperationState = { ...state, adjustments: { ...adjustments }, autoEnhance };
      editMemory.current.set(current.id, next);
      return { ...current, operationState: next };
    });
  }, []);

  const onImageCrop = useCallback(
    (dataUrl: string, cropRect: CropRect) => {
      if (!selectedPhoto) return;
      if (!isDataUrl(dataUrl)) {
        showError('Crop Failed', 'Invalid cropped image data');
        return;
      }
      setSelectedPhoto((current) => {
        if (!current) return current;
        const next: OperationState = { ...(current.operationState ?? neutralOperationState()), cropRect };
        editMemory.current.set(current.id, next);
        geometryCache.current.delete(current.id);
        return { ...current, dataUrl, operationState: next };
      });
    },
    [selectedPhoto, showError],
  );

  const onImageReset = useCallback(async () => {
    const photo = selectedPhoto;
    if (!photo) return;
    const request = selectionRequest.current;
    let seq = -1;
    try {
      if (!photo.id) throw new Error('Photo has no id');
      seq = ++request.seq;
      request.photoId = photo.id;
      request.resetting = true;
      thumbnailCache.clearFileCache(photo.thumbnail_path);
      geometryCache.current.delete(photo.id);
      const neutral = neutralOperationState();
      let reset: PhotoItem = { ...photo, dataUrl: '', operationState: neutral };
      let preview: string | null = null;
      try {
        preview = await thumbnailCache.ensureLargeThumbnail(photo, { force: true });
      } catch (error) {
        console.error('HomePage: Failed to load large thumbnail after reset', error);
      }
      reset = preview ? { ...reset, dataUrl: preview } : await resolvePreview(reset);
      editMemory.current.set(photo.id, neutral);
      if (seq === request.seq) {
        request.resetting = false;
        setSelectedPhoto(reset);
        setPrintSettings((current) => withAdjustments(current, neutral.adjustments));
        setShouldResetCanvas(true);
      }
      void recordSelection(photo.id);
    } catch (error) {
      console.error('HomePage: Reset failed', error);
      showError('Reset Failed', `Failed to reset photo: ${errorName(error)}`);
    } finally {
      if (seq === request.seq) request.resetting = false;
    }
  }, [selectedPhoto, resolvePreview, recordSelection, showError]);

  const onViewportComputed = useCallback((viewport: CanvasViewport) => {
    setSavedViewport((kept) => (viewportChanged(kept, viewport) ? viewport : kept));
    setPrintSettings((current) => withPhotoSize(current, viewport.innerWidth_mm, viewport.innerHeight_mm));
  }, []);

  const onCanvasResetComplete = useCallback(() => setShouldResetCanvas(false), []);

  // Print: the page's state as it is when Print is pressed.
  const onPrintClick = useCallback(() => {
    if (!printAction) return;
    void printAction(
      { selectedPhoto, printSettings, viewport: currentViewport, frameSize: selectedFrameSize },
      {
        setIsPrinting,
        showWarning: toast.showWarning,
        showSuccess: toast.showSuccess,
        showError: toast.showError,
      },
    );
  }, [printAction, selectedPhoto, printSettings, currentViewport, selectedFrameSize, toast]);

  // Entering the Print panel with a photo (or changing the paper) checks the preview once.
  useEffect(() => {
    if (activePanel !== 'print') {
      printPreviewKey.current = '';
      return;
    }
    if (!selectedPhoto || !printSettings.paper_width_mm || !printSettings.paper_height_mm || !loadPrintPreview) return;
    const key = `${selectedPhoto.id}:${printSettings.paper_width_mm}x${printSettings.paper_height_mm}`;
    if (key === printPreviewKey.current) return;
    printPreviewKey.current = key;
    loadPrintPreview({ printSettings, selectedPhoto, viewport: currentViewport }).then(
      (answer) => {
        if (answer.success) setShouldResetCanvas(true);
        else showError('Canvas Reset Failed', answer.error || 'Failed to reset canvas');
      },
      (error: unknown) => showError('Canvas Reset Failed', (error instanceof Error && error.message) || 'Failed to reset canvas'),
    );
  }, [activePanel, selectedPhoto, printSettings, currentViewport, loadPrintPreview, showError]);

  // The photo area follows the panel, the kept viewport and the frame and mat choice
  // while the Print panel is shown (adjusted while rendering, not in an effect).
  const areaInputs = JSON.stringify([
    activePanel,
    currentViewport?.innerWidth_mm,
    currentViewport?.innerHeight_mm,
    selectedFrameSize.width_mm,
    selectedFrameSize.height_mm,
    selectedMatBoard?.name ?? null,
    selectedMatWidth,
  ]);
  const [lastAreaInputs, setLastAreaInputs] = useState('');
  if (areaInputs !== lastAreaInputs) {
    setLastAreaInputs(areaInputs);
    if (activePanel === 'print') {
      const area = printPhotoArea(currentViewport, selectedFrameSize, selectedMatBoard, selectedMatWidth);
      if (area) {
        setPrintSettings((current) =>
          current.photo_width_mm === area.width && current.photo_height_mm === area.height
            ? current
            : { ...current, photo_width_mm: area.width, photo_height_mm: area.height },
        );
      }
    }
  }

  return {
    selectedPhoto,
    printers,
    activePanel,
    setActivePanel,
    shouldResetCanvas,
    setShouldResetCanvas,
    printSettings,
    isPrinting,
    setIsPrinting,
    savedViewport,
    currentViewport,
    selectedFrameSize,
    selectedMatBoard,
    selectedMatWidth,
    loadPrinters,
    onPrintClick,
    onSelectPhoto,
    onPhotoDeleted,
    onFrameSizeChange,
    onMatBoardChange,
    onPrintSettingsChange,
    onOrientationChange,
    onImageAdjustmentsChange,
    onImageCrop,
    onImageReset,
    onViewportComputed,
    onCanvasResetComplete,
  };
}

export type HomeState = ReturnType<typeof useHomeState>;
