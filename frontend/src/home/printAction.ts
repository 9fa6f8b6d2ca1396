// The print action: the selected photo's original file, rendered as a whole page at
// the printer's resolution with its edits, sent to the printer and counted.
import { errorMessage } from '../image/opencv';
import { renderPrintPage } from '../image/printRenderer';
import { measureStep, stepClock } from '../image/stepTiming';
import type { FrameSizeSelection } from '../model/frame';
import { imageTypeOfContent, imageTypeOfExtension } from '../model/imageKinds';
import type { PhotoItem } from '../model/photo';
import type { CanvasViewport } from '../model/photoArea';
import { settingsForPrint, type PrintSettings } from '../model/print';
import { invoke, invokeTransfer, invokeUpload } from '../shell';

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

// The print action as the home page calls it.
export type PrintAction = (request: PrintActionRequest, context: PrintActionContext) => Promise<void>;

// The file's real kind from its leading bytes; the stored format token only when the
// content matches no known kind.
export function imageMimeType(leading: ArrayLike<number>, storedFormat: string | undefined): string {
  return imageTypeOfContent(leading) ?? imageTypeOfExtension(storedFormat) ?? 'image/jpeg';
}

const pngRendition = async (filePath: string) =>
  `data:image/png;base64,${await invoke<string>('read_image_as_png_base64', { filePath })}`;

// The original at an address the web view can decode from: the file's bytes, handed over
// by the shell without crossing the bridge as text. A TIFF, which it cannot decode, comes
// as the back end's PNG rendition: known by its stored format before anything is read, so
// the large file is read once; by its first bytes when its name says otherwise.
async function originalUrl(filePath: string, storedFormat: string | undefined): Promise<string> {
  if (imageTypeOfExtension(storedFormat) === 'image/tiff') return pngRendition(filePath);
  const file = await invokeTransfer('read_file_as_base64', { filePath });
  if (imageMimeType(file.head, storedFormat) === 'image/tiff') return pngRendition(filePath);
  return file.url;
}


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
    const source = await timed('read', () => originalUrl(filePath, photo.format));
    // The paper turned by the orientation, as the preview showed it.
    const settings = settingsForPrint(printSettings);
    const page = await timed('render', () =>
      renderPrintPage(source, photo.operationState, settings, {
        sharpen: true,
        viewport: viewport ?? undefined,
        frameSize: frameSize ? { width_mm: frameSize.width_mm, height_mm: frameSize.height_mm } : undefined,
      }),
    );
    // The page's bytes go to the shell as they are; it gives the command their base64.
    await timed('send', () => invokeUpload('print_photo_cross_platform', { settings }, 'imageBase64', page));
    try {
      await invoke('record_print_operation', { request: { photo_id: photo.id } });
    } catch (error) {
      console.error('Failed to record print operation:', error);
    }
    context.showSuccess('Print Success', 'Print job sent successfully!');
  } catch (error) {
    context.showError('Print Failed', errorMessage(error));
  } finally {
    context.setIsPrinting(false);
  }
};
