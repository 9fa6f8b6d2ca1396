// Rules of the Print panel: paper presets and names, the custom paper fields,
// printer options, orientation, the Print button's state and the preview step.
import { printPreviewFrameSize, type FrameSizeSelection } from '../model/frame';
import type { PhotoItem } from '../model/photo';
import type { CanvasViewport } from '../model/photoArea';
import type { PrinterInfo, PrintSettings } from '../model/print';

export interface PaperPreset {
  name: string;
  width_mm: number;
  height_mm: number;
  description: string;
}

const T = '\u00d7';
export const CUSTOM_PAPER = 'Custom';

export const PAPER_PRESETS: readonly PaperPreset[] = [
  { name: `Wallet (2.5${T}3.5")`, width_mm: 63.5, height_mm: 88.9, description: 'Small portrait photos' },
  { name: `3${T}5"`, width_mm: 76.2, height_mm: 127, description: 'ID cards, small prints' },
  { name: `4${T}6"`, width_mm: 101.6, height_mm: 152.4, description: 'Standard photo prints' },
  { name: `5${T}7"`, width_mm: 127, height_mm: 177.8, description: 'Medium portrait photos' },
  { name: `8${T}10"`, width_mm: 203.2, height_mm: 254, description: 'Large portrait photos' },
  { name: `8.5${T}11" (Letter)`, width_mm: 215.9, height_mm: 279.4, description: 'Document size prints' },
  { name: `11${T}14"`, width_mm: 279.4, height_mm: 355.6, description: 'Professional portraits' },
  { name: `16${T}20"`, width_mm: 406.4, height_mm: 508, description: 'Gallery display size' },
  { name: `20${T}30"`, width_mm: 508, height_mm: 762, description: 'Large exhibition prints' },
  { name: CUSTOM_PAPER, width_mm: 0, height_mm: 0, description: 'Define custom size' },
];

export interface PaperSelection {
  name: string; // a preset name, "Custom", or empty for none
  customWidth?: string;
  customHeight?: string;
}

// The paper name that the settings' sides select, exactly or crosswise; an unlisted
// complete size is "Custom" with its sides in the fields.
export function paperSelectionFor(width: number, height: number): PaperSelection {
  const preset = PAPER_PRESETS.find(
    (p) => (p.width_mm === width && p.height_mm === height) || (p.width_mm === height && p.height_mm === width),
  );
  if (preset) return { name: preset.name };
  if (width && height) return { name: CUSTOM_PAPER, customWidth: String(width), customHeight: String(height) };
  return { name: '' };
}

// A field's text read as a decimal number, or 0.
export function fieldNumber(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

// What a custom paper field does with the value it reports: only whole millimetres
// from 1 to 1000. Anything else (12.5, 1e3, -5) is refused whole, never read as digits:
// dropping the point would make 12.5 mm a paper of 125 mm.
export type CustomSideEntry = { kind: 'empty' } | { kind: 'value'; value: number } | { kind: 'refused' };

export function customSideEntry(reported: string): CustomSideEntry {
  if (reported === '') return { kind: 'empty' };
  if (!/^[0-9]+$/.test(reported)) return { kind: 'refused' };
  const n = parseInt(reported, 10);
  return n >= 1 && n <= 1000 ? { kind: 'value', value: n } : { kind: 'refused' };
}

// Choosing "Custom" in the drop-down: sides from the fields, else the current paper, else 0.
export function customPaperChoice(
  widthText: string,
  heightText: string,
  settings: Pick<PrintSettings, 'paper_width_mm' | 'paper_height_mm'>,
): { width: number; height: number; fillFields: boolean } {
  const pick = (text: string, current: number) => {
    const n = parseFloat(text);
    return text !== '' && Number.isFinite(n) ? n : current || 0;
  };
  return {
    width: pick(widthText, settings.paper_width_mm),
    height: pick(heightText, settings.paper_height_mm),
    fillFields: widthText === '' && heightText === '',
  };
}

export const UNAVAILABLE_PRINTER_STATUSES: readonly string[] = ['Offline', 'Error', 'Not Available', 'Paused'];

export interface PrinterOption {
  value: string;
  label: string;
  disabled: boolean;
}

export function printerOptions(printers: readonly PrinterInfo[]): PrinterOption[] {
  return [
    { value: '', label: 'Select Printer', disabled: false },
    ...printers.map((p) => ({
      value: p.name,
      label: p.status && p.status !== 'Ready' ? `${p.name} (${p.status})` : p.name,
      disabled: UNAVAILABLE_PRINTER_STATUSES.includes(p.status),
    })),
  ];
}

export interface PrintButtonState {
  enabled: boolean;
  tooltip: string;
}

export function printButtonState(
  selectedPhoto: PhotoItem | null,
  printerName: string,
  isPrinting: boolean,
): PrintButtonState {
  if (!selectedPhoto) return { enabled: false, tooltip: 'Please select a photo first' };
  if (!printerName) return { enabled: false, tooltip: 'Please select a printer first' };
  if (isPrinting) return { enabled: false, tooltip: 'Printing in progress...' };
  return { enabled: true, tooltip: 'Print the selected photo' };
}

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

// The check the home page runs when the Print panel shows a photo.
export async function loadPrintPreview(request: {
  printSettings: PrintSettings;
  selectedPhoto?: PhotoItem | null;
  viewport?: unknown;
}): Promise<PrintPreviewAnswer> {
  const { printSettings } = request;
  const frameSize = printPreviewFrameSize(printSettings);
  try {
    const w = printSettings.paper_width_mm;
    const h = printSettings.paper_height_mm;
    const unset = (v: unknown) => typeof v !== 'number' || Number.isNaN(v) || v === 0;
    let error: string | null = null;
    if (unset(w) || unset(h)) error = 'Paper size not set in print settings';
    else if (w < 0 || h < 0) error = 'Invalid paper size dimensions';
    if (error) {
      console.error('Print Loader: Validation failed:', error);
      return { success: false, frameSize, error };
    }
    return { success: true, frameSize };
  } catch (e) {
    console.error('Print Loader: Unexpected error during canvas reset:', e);
    const message = e instanceof Error && e.message ? e.message : 'Unknown error occurred';
    return { success: false, frameSize, error: message };
  }
}
