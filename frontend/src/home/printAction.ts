// The print action: the selected photo's original file, rendered as a whole page at
// the printer's resolution with its edits, sent to the printer and counted.
import { renderPrintImage } from '../image/printRenderer';
import { measureStep, stepClock } from '../image/stepTiming';
import { settingsForPrint } from '../panels/printRules';
import { invoke } from '../shell';
import type { PrintAction, PrintActionRequest } from './types';

// Image kinds by their leading bytes, as the MIME type a data URL needs.
const SIGNATURES: ReadonlyArray<[number[], string, number?]> = [
  [[0xff, 0xd8, 0xff], 'image/jpeg'],
  [[0x89, 0x50, 0x4e, 0x47], 'image/png'],
  [[0x47, 0x49, 0x46, 0x38], 'image/gif'],
  [[0x42, 0x4d], 'image/bmp'],
  [[0x49, 0x49, 0x2a, 0x00], 'image/tiff'],
  [[0x4d, 0x4d, 0x00, 0x2a], 'image/tiff'],
  [[0x57, 0x45, 0x42, 0x50], 'image/webp', 8], // "WEBP" after "RIFF" and the size
];

const FORMAT_TYPES: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  webp: 'image/webp',
};

// The first bytes of a base64 text (no padding concerns: 16 characters give 12 bytes).
function leadingBytes(base64: string): number[] {
  try {
    return Array.from(atob(base64.slice(0, 16)), (c) => c.charCodeAt(0));
  } catch {
    return [];
  }
}

// The file's real kind from its content; the stored format token only when the content
// matches no known kind.
export function imageMimeType(base64: string, storedFormat: string | undefined): string {
  const head = leadingBytes(base64);
  for (const [signature, type, at = 0] of SIGNATURES) {
    if (signature.every((b, i) => head[at + i] === b)) return type;
  }
  return FORMAT_TYPES[(storedFormat ?? '').toLowerCase()] ?? 'image/jpeg';
}

const pngRendition = async (filePath: string) =>
  `data:image/png;base64,${await invoke<string>('read_image_as_png_base64', { filePath })}`;

// The original as a data URL the web view can decode. A TIFF, which it cannot, comes as
// the back end's PNG rendition: known by its stored format before anything is read, so
// the large file crosses the bridge once; by its content when its name says otherwise.
async function originalDataUrl(filePath: string, storedFormat: string | undefined): Promise<string> {
  if (FORMAT_TYPES[(storedFormat ?? '').toLowerCase()] === 'image/tiff') return pngRendition(filePath);
  const base64 = await invoke<string>('read_file_as_base64', { filePath });
  const type = imageMimeType(base64, storedFormat);
  if (type === 'image/tiff') return pngRendition(filePath);
  return `data:${type};base64,${base64}`;
}

const failureText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

// Each step's time, as performance measures "print:read", "print:render" and "print:send".
async function timed<T>(step: string, work: () => Promise<T>): Promise<T> {
  const start = stepClock();
  try {
    return await work();
  } finally {
    measureStep(step, start);
  }
}

export const printAction: PrintAction = async (request: PrintActionRequest, context) => {
  // Everything below uses the state held when Print was pressed.
  const { selectedPhoto: photo, printSettings, viewport, frameSize } = request;
  if (!photo || !printSettings.printer_name) {
    context.showWarning('Print Error', 'Please select a photo and printer');
    return;
  }
  context.setIsPrinting(true);
  try {
    if (!photo.file_path) throw new Error('Photo file path is not available');
    const filePath = photo.file_path;
    const source = await timed('read', () => originalDataUrl(filePath, photo.format));
    // The paper turned by the orientation, as the preview showed it.
    const settings = settingsForPrint(printSettings);
    const page = await timed('render', () =>
      renderPrintImage(source, photo.operationState, settings, {
        sharpen: true,
        viewport: viewport ?? undefined,
        frameSize: frameSize ? { width_mm: frameSize.width_mm, height_mm: frameSize.height_mm } : undefined,
      }),
    );
    const comma = page.indexOf(',');
    const imageBase64 = comma >= 0 ? page.slice(comma + 1) : page;
    await timed('send', () => invoke('print_photo_cross_platform', { imageBase64, settings }));
    try {
      await invoke('record_print_operation', { request: { photo_id: photo.id } });
    } catch (error) {
      console.error('Failed to record print operation:', error);
    }
    context.showSuccess('Print Success', 'Print job sent successfully!');
  } catch (error) {
    context.showError('Print Failed', failureText(error));
  } finally {
    context.setIsPrinting(false);
  }
};
