// Records shared by the home page, the library, the canvas and the side panels.

// ---- Photos -------------------------------------------------------------

// One library photo as the back end answers it.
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

// Crop and total rotation chosen in the crop dialog; fractions of the rotated image.
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
  rotate: number;
  rotated: boolean;
}

// A photo's edits, held in the page only.
export interface OperationState {
  adjustments: Adjustments;
  rotation: number;
  autoEnhance: boolean;
  cropRect?: CropRect;
}

export function neutralOperationState(): OperationState {
  return { adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false };
}

// The page's photo object: library photos, "pending_" placeholders and "memory_" photos.
// Placeholders carry none of the back end's fields; memory photos carry empty paths.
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

// ---- Frame, mat, viewport ---------------------------------------------------

export interface FrameSizeSelection {
  name: string;
  width_inches: number;
  height_inches: number;
  width_mm: number;
  height_mm: number;
  description: string;
}

export interface MatBoardSelection {
  name: string;
  color: string;
  thickness_mm: number;
  available_widths: number[];
}

export const DEFAULT_FRAME_SIZE: FrameSizeSelection = {
  name: '8\u00d710"',
  width_inches: 8,
  height_inches: 10,
  width_mm: 203.2,
  height_mm: 254,
  description: 'Large portrait',
};

export const DEFAULT_MAT_BOARD: MatBoardSelection = {
  name: 'Cream',
  color: '#f5f5dc',
  thickness_mm: 1.5,
  available_widths: [0.375, 0.5, 0.75, 1, 1.25, 1.5, 2],
};

export const DEFAULT_MAT_WIDTH = 0;

// Where the photo sits in the mat opening, in millimetres at print size.
export interface CanvasViewport {
  innerX_mm: number;
  innerY_mm: number;
  innerWidth_mm: number;
  innerHeight_mm: number;
  imageScale?: number;
  offsetX_mm?: number;
  offsetY_mm?: number;
}

// ---- Printing -----------------------------------------------------------------

export type Orientation = 'Portrait' | 'Landscape';

// The page's copy of the back end's print settings.
export interface PrintSettings {
  printer_name: string;
  paper_width_mm: number;
  paper_height_mm: number;
  photo_width_mm: number;
  photo_height_mm: number;
  border_mm: number;
  color_mode: string;
  orientation: Orientation | string;
  fit_mode: string;
  brightness: number;
  contrast: number;
  saturation: number;
  dpi: number;
  printer_icc_path?: string;
  print_brightness_compensation: number;
  printer_dpi_x?: number;
  printer_dpi_y?: number;
}

export const defaultPrintSettings: PrintSettings = {
  printer_name: '',
  paper_width_mm: 215.9,
  paper_height_mm: 279.4,
  photo_width_mm: 127,
  photo_height_mm: 177.8,
  border_mm: 25.4,
  color_mode: 'RGB',
  orientation: 'Portrait',
  fit_mode: 'Fill',
  brightness: 0,
  contrast: 0,
  saturation: 0,
  dpi: 300,
  print_brightness_compensation: 15,
};

// The pseudo frame size that stands for the whole paper while the Print panel is shown.
export function printPreviewFrameSize(settings: PrintSettings): FrameSizeSelection {
  return {
    name: 'Print Preview',
    width_inches: settings.paper_width_mm / 25.4,
    height_inches: settings.paper_height_mm / 25.4,
    width_mm: settings.paper_width_mm,
    height_mm: settings.paper_height_mm,
    description: 'Print preview based on paper size',
  };
}

export interface PrinterInfo {
  name: string;
  status: string;
  is_default: boolean;
  driver_name?: string;
  port_name?: string;
  location?: string;
  comment?: string;
}

// What the print action reads from the home page when Print is pressed.
export interface PrintActionRequest {
  selectedPhoto: PhotoItem | null;
  printSettings: PrintSettings;
  viewport: CanvasViewport | null;
  frameSize: FrameSizeSelection | null;
}

// What the print action may do to the page: its busy flag and its toasts.
export interface PrintActionContext {
  setIsPrinting(value: boolean): void;
  showWarning(title: string, message?: string): void;
  showSuccess(title: string, message?: string): void;
  showError(title: string, message?: string): void;
}

// The print action (src/home/printAction.ts) as the home page calls it.
export type PrintAction = (request: PrintActionRequest, context: PrintActionContext) => Promise<void>;

export interface PrintPreviewAnswer {
  success: boolean;
  frameSize: FrameSizeSelection;
  error?: string;
}

// The print panel's preview step, run when the Print panel shows a photo.
export type LoadPrintPreview = (request: {
  printSettings: PrintSettings;
  selectedPhoto: PhotoItem | null;
  viewport: CanvasViewport | null;
}) => Promise<PrintPreviewAnswer>;

// ---- What the home page hands out ----------------------------------------------

export type ActivePanel = 'library' | 'size' | 'print';

// A whole new record (every required field present: it replaces the current one,
// optional fields included), or only the fields to change in the current one.
export type PrintSettingsChange = PrintSettings | Partial<PrintSettings>;

export interface AdjustmentsChangeOptions {
  autoEnhance?: boolean;
}

export interface LibraryPanelProps {
  selectedPhoto: PhotoItem | null;
  onSelectPhoto: (photo: PhotoItem) => void;
  onPhotoDeleted: (photoId: string) => void;
}

export interface SizePanelProps {
  selectedFrameSize: FrameSizeSelection;
  onFrameSizeChange: (frameSize: FrameSizeSelection) => void;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  onMatBoardChange: (board: MatBoardSelection | null, width: number | null) => void;
}

export interface PrintPanelProps {
  printers: PrinterInfo[];
  printSettings: PrintSettings;
  onSettingsChange: (change: PrintSettingsChange) => void;
  selectedPhoto: PhotoItem | null;
  onPrintClick: () => void;
  isPrinting?: boolean;
  onOrientationChange?: (orientation: Orientation) => void;
  onRefreshPrinters: () => void;
}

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

// Everything the side panel passes on to the panel that is shown.
export interface SidePanelProps {
  activePanel: ActivePanel;
  selectedPhoto: PhotoItem | null;
  onSelectPhoto: (photo: PhotoItem) => void;
  onPhotoDeleted: (photoId: string) => void;
  selectedFrameSize: FrameSizeSelection;
  onFrameSizeChange: (frameSize: FrameSizeSelection) => void;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  onMatBoardChange: (board: MatBoardSelection | null, width: number | null) => void;
  printers: PrinterInfo[];
  printSettings: PrintSettings;
  onPrintSettingsChange: (change: PrintSettingsChange) => void;
  onPrintClick: () => void;
  isPrinting: boolean;
  onOrientationChange: (orientation: Orientation) => void;
  onRefreshPrinters: () => void;
}
