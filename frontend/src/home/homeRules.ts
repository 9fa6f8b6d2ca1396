// The home page's rules on its state, kept apart from the component.
import {
  DEFAULT_FRAME_SIZE,
  DEFAULT_MAT_BOARD,
  matBorderMm,
  matWindow,
  type FrameSizeSelection,
  type MatBoardSelection,
} from '../model/frame';
import type { Adjustments } from '../model/photo';
import type { CanvasViewport } from '../model/photoArea';
import { defaultPrintSettings, type PrinterInfo, type PrintSettings, type PrintSettingsChange } from '../model/print';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const OPTIONAL_PRINT_FIELDS: Record<string, 'string' | 'number'> = {
  printer_icc_path: 'string',
  printer_dpi_x: 'number',
  printer_dpi_y: 'number',
};

// Stored fields laid over the defaults; a field of the wrong type keeps its default.
export function initialPrintSettings(stored: unknown): PrintSettings {
  const settings: Record<string, unknown> = { ...defaultPrintSettings };
  if (!isRecord(stored)) return settings as unknown as PrintSettings;
  for (const [key, value] of Object.entries(stored)) {
    const expected = key in defaultPrintSettings ? typeof defaultPrintSettings[key as keyof PrintSettings] : OPTIONAL_PRINT_FIELDS[key];
    if (expected && typeof value === expected && (expected !== 'number' || Number.isFinite(value))) settings[key] = value;
  }
  return settings as unknown as PrintSettings;
}

export function initialFrameSize(stored: unknown): FrameSizeSelection {
  if (
    isRecord(stored) &&
    typeof stored.name === 'string' &&
    typeof stored.width_mm === 'number' &&
    typeof stored.height_mm === 'number' &&
    stored.width_mm > 0 &&
    stored.height_mm > 0
  ) {
    return stored as unknown as FrameSizeSelection;
  }
  return DEFAULT_FRAME_SIZE;
}

// A board stored as null ("None") reads back as nothing, so a restart shows the default.
export function initialMatBoard(stored: unknown): MatBoardSelection {
  if (isRecord(stored) && typeof stored.name === 'string' && typeof stored.color === 'string') {
    return {
      ...(stored as unknown as MatBoardSelection),
      available_widths: Array.isArray(stored.available_widths)
        ? stored.available_widths.filter((w): w is number => typeof w === 'number')
        : DEFAULT_MAT_BOARD.available_widths,
    };
  }
  return DEFAULT_MAT_BOARD;
}

export function validMatWidth(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

// Keeps an installed printer; else the default printer; else the name as it is.
export function choosePrinterName(current: string, printers: PrinterInfo[]): string {
  if (current !== '' && printers.some((p) => p.name === current)) return current;
  return printers.find((p) => p.is_default)?.name ?? current;
}

const REQUIRED_PRINT_FIELDS = Object.keys(defaultPrintSettings) as (keyof PrintSettings)[];

export function applyPrintSettingsChange(current: PrintSettings, change: PrintSettingsChange): PrintSettings {
  const whole = REQUIRED_PRINT_FIELDS.every((key) => key in change);
  return whole ? (change as PrintSettings) : { ...current, ...change };
}

export function withAdjustments(settings: PrintSettings, a: Adjustments): PrintSettings {
  if (settings.brightness === a.brightness && settings.contrast === a.contrast && settings.saturation === a.saturation) {
    return settings;
  }
  return { ...settings, brightness: a.brightness, contrast: a.contrast, saturation: a.saturation };
}

const matOpeningMm = (frame: FrameSizeSelection, board: MatBoardSelection | null, matWidth: number) =>
  matWindow({ width: frame.width_mm, height: frame.height_mm }, matBorderMm(board, matWidth));

// The photo area of the print: the placement's opening, else (its picture not known yet)
// the frame less the mat on each side.
export function printPhotoArea(
  viewport: CanvasViewport | null,
  frame: FrameSizeSelection | null,
  board: MatBoardSelection | null,
  matWidth: number,
): { width: number; height: number } | null {
  if (viewport && viewport.innerWidth_mm > 0 && viewport.innerHeight_mm > 0) {
    return { width: viewport.innerWidth_mm, height: viewport.innerHeight_mm };
  }
  if (!frame) return null;
  const opening = matOpeningMm(frame, board, matWidth);
  return { width: Math.max(1, opening.width), height: Math.max(1, opening.height) };
}

export function errorName(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}
