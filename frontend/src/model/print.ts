// The print settings record, the printers, and the paper turned by the orientation.
import type { Size } from './rect';
import { isPositive } from './units';

export type Orientation = 'Portrait' | 'Landscape';

/** The page's copy of the back end's print settings. */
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

/**
 * A whole new record (every required field present: it replaces the current one,
 * optional fields included), or only the fields to change in the current one.
 */
export type PrintSettingsChange = PrintSettings | Partial<PrintSettings>;

export interface PrinterInfo {
  name: string;
  status: string;
  is_default: boolean;
  driver_name?: string;
  port_name?: string;
  location?: string;
  comment?: string;
}

/** The fields of the print settings that place the photo area on the paper. */
export interface PhotoAreaSettings {
  paper_width_mm: number;
  paper_height_mm: number;
  photo_width_mm?: number | null;
  photo_height_mm?: number | null;
}

/** The photo area in millimetres: the photo size where set, else the whole paper. */
export function photoAreaMm(settings: PhotoAreaSettings): Size {
  return {
    width: isPositive(settings.photo_width_mm) ? settings.photo_width_mm : settings.paper_width_mm,
    height: isPositive(settings.photo_height_mm) ? settings.photo_height_mm : settings.paper_height_mm,
  };
}

/** The paper turned to the print orientation. */
export function orientedPaper(orientation: string, paperWidth: number, paperHeight: number): Size {
  const tall = paperHeight > paperWidth;
  const swap = orientation === 'Portrait' ? !tall : tall;
  return swap ? { width: paperHeight, height: paperWidth } : { width: paperWidth, height: paperHeight };
}

/** The orientation buttons: the sides sorted to the orientation. */
export function orientPaper(
  settings: PrintSettings,
  orientation: Orientation,
): Pick<PrintSettings, 'orientation' | 'paper_width_mm' | 'paper_height_mm'> {
  const small = Math.min(settings.paper_width_mm, settings.paper_height_mm);
  const large = Math.max(settings.paper_width_mm, settings.paper_height_mm);
  return orientation === 'Portrait'
    ? { orientation, paper_width_mm: small, paper_height_mm: large }
    : { orientation, paper_width_mm: large, paper_height_mm: small };
}

/**
 * The one place where the paper is turned by the orientation for printing: the
 * renderer and the print command get these sides, as the canvas shows them.
 */
export function settingsForPrint(settings: PrintSettings): PrintSettings {
  if (!settings.orientation) return settings;
  const turned = orientedPaper(settings.orientation, settings.paper_width_mm, settings.paper_height_mm);
  return { ...settings, paper_width_mm: turned.width, paper_height_mm: turned.height };
}
