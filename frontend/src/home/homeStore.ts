// The home page's state outside React: the selection with its edits, the print
// settings, the frame and mat, the panel and the printers, and the handlers that
// change them. Read through useSyncExternalStore; one store lives as long as the page.
import type { ActivePanel } from '../frame/NavigationRail';
import { applyGeometryToPreview, hasGeometryEdits } from '../image/editState';
import { photoLibrary } from '../library/photoStore';
import { thumbnailCache } from '../library/thumbnailCache';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import {
  adjustmentsEqual,
  isDataUrl,
  neutralOperationState,
  type Adjustments,
  type AdjustmentsChangeOptions,
  type CropRect,
  type OperationState,
  type PhotoItem,
} from '../model/photo';
import { placementViewport, type CanvasViewport } from '../model/photoArea';
import type { Point, Size } from '../model/rect';
import type { PrinterInfo, PrintSettings, PrintSettingsChange } from '../model/print';
import { MM_PER_INCH } from '../model/units';
import type { LoadPrintPreview } from '../panels/printRules';
import { SettingsStorage } from '../settings/settingsStorage';
import { invoke } from '../shell';
import {
  applyPrintSettingsChange,
  choosePrinterName,
  errorName,
  initialFrameSize,
  initialMatBoard,
  initialPrintSettings,
  printPhotoArea,
  validMatWidth,
  withAdjustments,
} from './homeRules';
import type { PrintAction } from './printAction';

export interface HomeSnapshot {
  selectedPhoto: PhotoItem | null;
  printers: PrinterInfo[];
  activePanel: ActivePanel;
  /** The operator's settings with the photo area of the current frame, mat and placement. */
  printSettings: PrintSettings;
  isPrinting: boolean;
  selectedFrameSize: FrameSizeSelection;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  /** The selected photo's offset in its opening, in millimetres, as last dragged. */
  offset: Point;
  /** Where the selected photo sits in the frame and mat chosen; none until its picture is known. */
  viewport: CanvasViewport | null;
  /** Counts the canvas rebuilds asked for; the canvas rebuilds whenever it changes. */
  canvasRebuild: number;
}

export interface HomeNotifier {
  showWarning(title: string, message?: string): void;
  showSuccess(title: string, message?: string): void;
  showError(title: string, message?: string): void;
}

export interface HomeServices {
  printAction?: PrintAction;
  loadPrintPreview?: LoadPrintPreview;
}

interface HomeState {
  selectedPhoto: PhotoItem | null;
  printers: PrinterInfo[];
  activePanel: ActivePanel;
  printSettings: PrintSettings;
  isPrinting: boolean;
  selectedFrameSize: FrameSizeSelection;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  placement: Placement;
  canvasRebuild: number;
}

/** What places the selected photo besides the frame and mat: its picture's size and its offset. */
interface Placement {
  image: Size | null;
  offset: Point;
}

const CENTRED: Placement = { image: null, offset: { x: 0, y: 0 } };

interface GeometryEntry {
  source: string;
  key: string;
  output: string;
}

export class HomeStore {
  private state: HomeState;
  private snapshot: HomeSnapshot;
  private readonly listeners = new Set<() => void>();
  private notifier: HomeNotifier = { showWarning: () => {}, showSuccess: () => {}, showError: () => {} };
  private attached = 0;

  // Per-photo memories for the life of the page.
  private readonly editMemory = new Map<string, OperationState>();
  private readonly geometryCache = new Map<string, GeometryEntry>();
  // "{photo id}:{paper width}x{paper height}" of the last preview check; empty outside Print.
  private previewKey = '';
  // The one "latest wins" guard of the selection: every selection and reset takes the next
  // number, and only the newest may set the selection. While a reset runs, a selection of the
  // same photo (its large preview arriving, a click on its card) would bring back the old
  // edits, so the reset wins over it; an edit of the photo made meanwhile is newer and wins
  // over the reset.
  private readonly selection = { latest: 0, photoId: '', resetting: false };

  constructor(private readonly services: HomeServices = {}) {
    this.state = {
      selectedPhoto: null,
      printers: [],
      activePanel: 'library',
      printSettings: initialPrintSettings(SettingsStorage.getPrintSettings()),
      isPrinting: false,
      selectedFrameSize: initialFrameSize(SettingsStorage.getFrameSize()),
      selectedMatBoard: initialMatBoard(SettingsStorage.getMatBoard()),
      selectedMatWidth: validMatWidth(SettingsStorage.getMatWidth()),
      placement: CENTRED,
      canvasRebuild: 0,
    };
    this.snapshot = this.derive(null);
  }

  setNotifier(notifier: HomeNotifier): void {
    this.notifier = notifier;
  }

  // ---- store plumbing ----

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): HomeSnapshot => this.snapshot;

  private update(next: Partial<HomeState>): void {
    const before = this.state;
    this.state = { ...before, ...next };
    if (this.state.printSettings !== before.printSettings) SettingsStorage.savePrintSettings(this.state.printSettings);
    this.snapshot = this.derive(this.snapshot);
    for (const listener of [...this.listeners]) listener();
  }

  // The snapshot of the state; parts whose inputs are unchanged keep their identity.
  private derive(previous: HomeSnapshot | null): HomeSnapshot {
    const s = this.state;
    const { image, offset } = s.placement;
    const viewport = placementViewport({
      frame: s.selectedFrameSize,
      matBoard: s.selectedMatBoard,
      matWidth: s.selectedMatWidth,
      image,
      offset,
    });
    const area = printPhotoArea(viewport, s.selectedFrameSize, s.selectedMatBoard, s.selectedMatWidth);
    let printSettings = s.printSettings;
    if (area && (printSettings.photo_width_mm !== area.width || printSettings.photo_height_mm !== area.height)) {
      printSettings = { ...printSettings, photo_width_mm: area.width, photo_height_mm: area.height };
    }
    const kept = previous?.printSettings;
    if (kept && this.sameSettings(kept, printSettings)) printSettings = kept;
    return {
      selectedPhoto: s.selectedPhoto,
      printers: s.printers,
      activePanel: s.activePanel,
      printSettings,
      isPrinting: s.isPrinting,
      selectedFrameSize: s.selectedFrameSize,
      selectedMatBoard: s.selectedMatBoard,
      selectedMatWidth: s.selectedMatWidth,
      offset,
      viewport,
      canvasRebuild: s.canvasRebuild,
    };
  }

  private sameSettings(a: PrintSettings, b: PrintSettings): boolean {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof PrintSettings>;
    for (const key of keys) if (a[key] !== b[key]) return false;
    return true;
  }

  // ---- life ----

  // Loads the printers; the settings are stored once at this point too.
  attach(): void {
    const run = ++this.attached;
    SettingsStorage.savePrintSettings(this.state.printSettings);
    invoke<PrinterInfo[]>('get_printers_cross_platform').then(
      (list) => {
        if (run === this.attached) this.applyPrinters(list);
      },
      () => {},
    );
  }

  // Late answers of an earlier attachment find it gone.
  dispose(): void {
    this.attached++;
  }

  private applyPrinters(list: unknown): void {
    const printers = Array.isArray(list) ? (list as PrinterInfo[]) : [];
    const current = this.state.printSettings;
    const name = choosePrinterName(current.printer_name, printers);
    this.update({ printers, printSettings: name === current.printer_name ? current : { ...current, printer_name: name } });
  }

  // A failed printer query changes nothing and shows nothing.
  readonly loadPrinters = (): void => {
    invoke<PrinterInfo[]>('get_printers_cross_platform').then(
      (list) => this.applyPrinters(list),
      () => {},
    );
  };

  // ---- panels and choices ----

  readonly setActivePanel = (panel: ActivePanel): void => {
    this.update({ activePanel: panel });
    this.checkPrintPreview();
  };

  readonly onFrameSizeChange = (frameSize: FrameSizeSelection): void => {
    this.update({ selectedFrameSize: frameSize });
    SettingsStorage.saveFrameSize(frameSize);
  };

  readonly onMatBoardChange = (board: MatBoardSelection | null, width: number | null): void => {
    const matWidth = validMatWidth(width);
    SettingsStorage.saveMatBoard(board);
    SettingsStorage.saveMatWidth(matWidth);
    this.update({
      selectedMatBoard: board,
      selectedMatWidth: matWidth,
      printSettings: { ...this.state.printSettings, border_mm: matWidth * MM_PER_INCH },
    });
  };

  readonly onPrintSettingsChange = (change: PrintSettingsChange): void => {
    this.update({ printSettings: applyPrintSettingsChange(this.state.printSettings, change) });
    this.checkPrintPreview();
  };

  readonly onOrientationChange = (): void => this.rebuildCanvas();

  private rebuildCanvas(): void {
    this.update({ canvasRebuild: this.state.canvasRebuild + 1 });
  }

  // Entering the Print panel with a photo, or another photo or paper while it is shown,
  // checks the preview once; leaving the panel forgets the check.
  private checkPrintPreview(): void {
    const { activePanel, selectedPhoto: photo, printSettings } = this.state;
    if (activePanel !== 'print') {
      this.previewKey = '';
      return;
    }
    const load = this.services.loadPrintPreview;
    if (!photo || !printSettings.paper_width_mm || !printSettings.paper_height_mm || !load) return;
    const key = `${photo.id}:${printSettings.paper_width_mm}x${printSettings.paper_height_mm}`;
    if (key === this.previewKey) return;
    this.previewKey = key;
    const { printSettings: settings, viewport } = this.snapshot;
    load({ printSettings: settings, selectedPhoto: photo, viewport }).then(
      (answer) => {
        if (answer.success) this.rebuildCanvas();
        else this.notifier.showError('Canvas Reset Failed', answer.error || 'Failed to reset canvas');
      },
      (error: unknown) => this.notifier.showError('Canvas Reset Failed', (error instanceof Error && error.message) || 'Failed to reset canvas'),
    );
  }

  // ---- the selection ----

  // A click on a library card: the photo at once with its small preview (unless it is
  // already shown), then again with its large preview, unless another selection came since.
  readonly onSelectPhoto = async (item: PhotoItem): Promise<void> => {
    const request = this.selection;
    if (request.resetting && request.photoId === item.id) {
      void photoLibrary.recordSelection(item.id);
      return;
    }
    const ticket = this.nextSelection(item.id);
    let largeShown = false;
    if (item.id !== this.state.selectedPhoto?.id) {
      void this.prepare({ ...item, isLoadingHighRes: true }).then((photo) => {
        if (ticket === request.latest && !largeShown) this.show(photo);
      });
    }
    void photoLibrary.recordSelection(item.id);
    let large: string | null = null;
    try {
      large = await thumbnailCache.ensureLargeThumbnail(item);
    } catch (error) {
      console.error('Failed to load large thumbnail for preview', error);
    }
    if (ticket !== request.latest) return;
    const next = large && large !== item.dataUrl ? { ...item, dataUrl: large } : item;
    const photo = await this.prepare({ ...next, isLoadingHighRes: false });
    if (ticket !== request.latest) return;
    largeShown = true;
    this.show(photo);
  };

  private nextSelection(photoId: string): number {
    Object.assign(this.selection, { latest: this.selection.latest + 1, photoId, resetting: false });
    return this.selection.latest;
  }

  // The photo's preview source and its remembered edits, with its crop and turn re-applied.
  private async prepare(photo: PhotoItem): Promise<PhotoItem> {
    const resolved = await this.resolvePreview(photo);
    const edits = this.editMemory.get(photo.id) ?? photo.operationState ?? neutralOperationState();
    let dataUrl = resolved.dataUrl;
    if (isDataUrl(dataUrl) && hasGeometryEdits(edits)) {
      const key = JSON.stringify({ r: edits.rotation ?? 0, c: edits.cropRect ?? null });
      const cached = this.geometryCache.get(photo.id);
      if (cached && cached.source === dataUrl && cached.key === key) {
        dataUrl = cached.output;
      } else {
        try {
          const output = await applyGeometryToPreview(dataUrl, edits);
          this.geometryCache.set(photo.id, { source: dataUrl, key, output });
          dataUrl = output;
        } catch (error) {
          console.error('HomePage: failed to re-apply crop to preview', error);
        }
      }
    }
    return { ...resolved, dataUrl, operationState: edits };
  }

  private async resolvePreview(photo: PhotoItem): Promise<PhotoItem> {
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
  }

  // Shows a selection, with its adjustments mirrored into the print settings.
  private show(photo: PhotoItem | null): void {
    const adjustments = photo?.operationState?.adjustments;
    this.update({
      selectedPhoto: photo,
      printSettings: adjustments ? withAdjustments(this.state.printSettings, adjustments) : this.state.printSettings,
      placement: this.placementFor(photo),
    });
    this.checkPrintPreview();
  }

  // Another photo starts centred and unmeasured; new data for the same photo (its large
  // preview, a crop, a reset) centres it again.
  private placementFor(photo: PhotoItem | null): Placement {
    const current = this.state.selectedPhoto;
    if (!photo || photo.id !== current?.id) return CENTRED;
    if (photo.dataUrl !== current.dataUrl && isDataUrl(photo.dataUrl)) return { ...this.state.placement, offset: CENTRED.offset };
    return this.state.placement;
  }

  readonly onPhotoDeleted = (photoId: string): void => {
    if (this.selection.photoId === photoId) this.nextSelection('');
    this.editMemory.delete(photoId);
    this.geometryCache.delete(photoId);
    if (this.state.selectedPhoto?.id === photoId) this.show(null);
  };

  // ---- edits from the canvas ----

  readonly onImageAdjustmentsChange = (adjustments: Adjustments, options?: AdjustmentsChangeOptions): void => {
    const printSettings = withAdjustments(this.state.printSettings, adjustments);
    const current = this.state.selectedPhoto;
    let selectedPhoto = current;
    if (current) {
      const state = current.operationState ?? neutralOperationState();
      const autoEnhance = options?.autoEnhance ?? state.autoEnhance;
      if (!adjustmentsEqual(state.adjustments, adjustments) || autoEnhance !== state.autoEnhance) {
        const next: OperationState = { ...state, adjustments: { ...adjustments }, autoEnhance };
        this.remember(current.id, next);
        selectedPhoto = { ...current, operationState: next };
      }
    }
    if (printSettings !== this.state.printSettings || selectedPhoto !== current) this.update({ printSettings, selectedPhoto });
  };

  readonly onImageCrop = (dataUrl: string, cropRect: CropRect): void => {
    const current = this.state.selectedPhoto;
    if (!current) return;
    if (!isDataUrl(dataUrl)) {
      this.notifier.showError('Crop Failed', 'Invalid cropped image data');
      return;
    }
    const next: OperationState = { ...(current.operationState ?? neutralOperationState()), cropRect };
    this.remember(current.id, next);
    this.geometryCache.delete(current.id);
    const selectedPhoto = { ...current, dataUrl, operationState: next };
    this.update({ selectedPhoto, placement: this.placementFor(selectedPhoto) });
  };

  // An edit from the canvas: remembered for the photo, and newer than a reset of it that still runs.
  private remember(photoId: string, edits: OperationState): void {
    this.editMemory.set(photoId, edits);
    if (this.selection.photoId === photoId) this.selection.resetting = false;
  }

  // The photo as it came from the library: its caches and edits dropped, its large preview
  // made again; the canvas rebuilds.
  readonly onImageReset = async (): Promise<void> => {
    const photo = this.state.selectedPhoto;
    if (!photo) return;
    const request = this.selection;
    let ticket = -1;
    try {
      if (!photo.id) throw new Error('Photo has no id');
      ticket = this.nextSelection(photo.id);
      request.resetting = true;
      thumbnailCache.clearFileCache(photo.thumbnail_path);
      this.geometryCache.delete(photo.id);
      const neutral = neutralOperationState();
      let reset: PhotoItem = { ...photo, dataUrl: '', operationState: neutral };
      let preview: string | null = null;
      try {
        preview = await thumbnailCache.ensureLargeThumbnail(photo, { force: true });
      } catch (error) {
        console.error('HomePage: Failed to load large thumbnail after reset', error);
      }
      reset = preview ? { ...reset, dataUrl: preview } : await this.resolvePreview(reset);
      // A selection or an edit since the reset began is newer: the reset leaves its edits.
      if (ticket === request.latest && request.resetting) {
        this.editMemory.set(photo.id, neutral);
        request.resetting = false;
        this.update({
          selectedPhoto: reset,
          printSettings: withAdjustments(this.state.printSettings, neutral.adjustments),
          placement: this.placementFor(reset),
          canvasRebuild: this.state.canvasRebuild + 1,
        });
      }
      // A newer selection of another photo has recorded its own.
      if (ticket === request.latest) void photoLibrary.recordSelection(photo.id);
    } catch (error) {
      console.error('HomePage: Reset failed', error);
      this.notifier.showError('Reset Failed', `Failed to reset photo: ${errorName(error)}`);
    } finally {
      if (ticket === request.latest) request.resetting = false;
    }
  };

  // ---- the placement, from the canvas's handlers ----

  // The photo released after a drag, at this offset from its opening's centre.
  readonly onPhotoMoved = (photoId: string, offset: Point): void => {
    if (photoId !== this.state.selectedPhoto?.id) return;
    const kept = this.state.placement;
    if (kept.offset.x === offset.x && kept.offset.y === offset.y) return;
    this.update({ placement: { ...kept, offset: { ...offset } } });
  };

  // The photo's picture has loaded on the canvas: its shape turns the frame and bounds the offset.
  readonly onImageLoaded = (photoId: string, size: Size): void => {
    if (photoId !== this.state.selectedPhoto?.id) return;
    const kept = this.state.placement;
    if (kept.image && kept.image.width === size.width && kept.image.height === size.height) return;
    this.update({ placement: { ...kept, image: { width: size.width, height: size.height } } });
  };

  // ---- printing ----

  // The page's state as it is when Print is pressed.
  readonly onPrintClick = (): void => {
    const printAction = this.services.printAction;
    if (!printAction) return;
    const { selectedPhoto, printSettings, viewport, selectedFrameSize } = this.snapshot;
    void printAction(
      { selectedPhoto, printSettings, viewport, frameSize: selectedFrameSize },
      {
        setIsPrinting: (value) => this.update({ isPrinting: value }),
        showWarning: (title, message) => this.notifier.showWarning(title, message),
        showSuccess: (title, message) => this.notifier.showSuccess(title, message),
        showError: (title, message) => this.notifier.showError(title, message),
      },
    );
  };
}
