import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import type { PhotoItem } from '../model/photo';
import { leadingBytes } from '../model/imageKinds';
import { defaultPrintSettings } from '../model/print';

const render = vi.hoisted(() => vi.fn<(...args: unknown[]) => Promise<Blob>>(async () => new Blob(['PAGE'], { type: 'image/jpeg' })));
vi.mock('../image/printRenderer', () => ({ renderPrintPage: render }));

import { imageMimeType, printAction, type PrintActionRequest } from './printAction';

const JPEG = btoa('\xff\xd8\xff\xe0 jpeg body');
const TIFF = btoa('II*\x00 tiff body');
const PNG = btoa('\x89PNG\r\n\x1a\n body');

function photo(extra: Partial<PhotoItem> = {}): PhotoItem {
  return { id: 'p1', name: 'a', dataUrl: '', originalDataUrl: '', thumbnailDataUrl: '', file_path: '/photos/p1.jpg', format: 'jpg', ...extra };
}

function request(extra: Partial<PrintActionRequest> = {}): PrintActionRequest {
  return {
    selectedPhoto: photo(),
    printSettings: { ...defaultPrintSettings, printer_name: 'PDF' },
    viewport: null,
    frameSize: { name: 'x', width_inches: 8, height_inches: 10, width_mm: 203.2, height_mm: 254, description: '' },
    ...extra,
  };
}

function context() {
  const toasts: string[][] = [];
  const busy: boolean[] = [];
  return {
    toasts,
    busy,
    setIsPrinting: (v: boolean) => void busy.push(v),
    showWarning: (t: string, m?: string) => void toasts.push(['warning', t, m ?? '']),
    showSuccess: (t: string, m?: string) => void toasts.push(['success', t, m ?? '']),
    showError: (t: string, m?: string) => void toasts.push(['error', t, m ?? '']),
  };
}

describe('imageMimeType: the real kind wins over the stored hint', () => {
  it.each([
    [JPEG, 'png', 'image/jpeg'],
    [PNG, 'jpg', 'image/png'],
    [TIFF, 'jpg', 'image/tiff'],
    [btoa('MM\x00* big-endian'), 'tif', 'image/tiff'],
    [btoa('RIFF\x10\x00\x00\x00WEBPVP8 '), 'jpg', 'image/webp'],
    [btoa('BM\x00\x00'), 'jpg', 'image/bmp'],
    [btoa('GIF89a'), 'jpg', 'image/gif'],
    [btoa('unknown'), 'webp', 'image/webp'],
    [btoa('unknown'), undefined, 'image/jpeg'],
  ])('%s (stored %s) is %s', (data, format, type) => expect(imageMimeType(leadingBytes(data), format)).toBe(type));
});

describe('printAction', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    render.mockClear();
    bridge = installFakeBridge();
    bridge.on('read_file_as_base64', JPEG).on('read_image_as_png_base64', PNG);
    bridge.on('print_photo_cross_platform', null).on('record_print_operation', null);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    ['no photo', { selectedPhoto: null }],
    ['no printer', { printSettings: { ...defaultPrintSettings, printer_name: '' } }],
  ])('%s: a warning and nothing sent', async (_, extra) => {
    const c = context();
    await printAction(request(extra), c);
    expect(c.toasts).toEqual([['warning', 'Print Error', 'Please select a photo and printer']]);
    expect(bridge.calls).toEqual([]);
    expect(c.busy).toEqual([]);
  });

  it('prints a JPEG from its file, sends the page and the whole settings, and counts the print', async () => {
    const c = context();
    await printAction(request(), c);
    // Where the shell keeps the file's bytes (the fake bridge: a data URL of them).
    expect(render.mock.calls[0][0]).toBe(`data:application/octet-stream;base64,${JPEG}`);
    expect(render.mock.calls[0][3]).toEqual({ sharpen: true, viewport: undefined, frameSize: { width_mm: 203.2, height_mm: 254 } });
    expect(bridge.callsOf('print_photo_cross_platform')).toEqual([
      { cmd: 'print_photo_cross_platform', args: { imageBase64: 'UEFHRQ==', settings: { ...defaultPrintSettings, printer_name: 'PDF' } } },
    ]);
    expect(bridge.callsOf('record_print_operation')[0].args).toEqual({ request: { photo_id: 'p1' } });
    expect(bridge.callsOf('read_image_as_png_base64')).toEqual([]);
    expect(c.toasts).toEqual([['success', 'Print Success', 'Print job sent successfully!']]);
    expect(c.busy).toEqual([true, false]);
  });

  it('hands the page to a shell that takes bytes as they are, for the same command and arguments', async () => {
    const uploads: unknown[][] = [];
    const shell = (window as unknown as { __KORVALE_INTERNALS__: Record<string, unknown> }).__KORVALE_INTERNALS__;
    shell.invokeUpload = async (...args: unknown[]) => void uploads.push(args);
    const c = context();
    await printAction(request(), c);
    const settings = { ...defaultPrintSettings, printer_name: 'PDF' };
    expect(uploads).toEqual([['print_photo_cross_platform', { settings }, 'imageBase64', await render.mock.results[0].value]]);
    expect(bridge.callsOf('print_photo_cross_platform')).toEqual([]);
    expect(c.toasts).toEqual([['success', 'Print Success', 'Print job sent successfully!']]);
  });

  it.each([
    ['stored as TIFF: its PNG rendition, the file read once', 'tif', TIFF, ['read_image_as_png_base64'], PNG],
    ['a TIFF under another name: found by its content', 'jpg', TIFF, ['read_file_as_base64', 'read_image_as_png_base64'], PNG],
    ['a JPEG stored as TIFF: the PNG rendition all the same', 'tif', JPEG, ['read_image_as_png_base64'], PNG],
  ])('%s', async (_, format, content, reads, printed) => {
    bridge.on('read_file_as_base64', content);
    await printAction(request({ selectedPhoto: photo({ file_path: '/photos/p1.tif', format }) }), context());
    expect(bridge.calls.filter((c) => c.cmd.startsWith('read_')).map((c) => c.cmd)).toEqual(reads);
    expect(bridge.callsOf('read_image_as_png_base64')[0].args).toEqual({ filePath: '/photos/p1.tif' });
    expect(render.mock.calls[0][0]).toBe(`data:image/png;base64,${printed}`);
  });

  it('turns the paper by the orientation for the renderer and the printer alike', async () => {
    const settings = { ...defaultPrintSettings, printer_name: 'PDF', orientation: 'Landscape' };
    await printAction(request({ printSettings: settings }), context());
    const sent = (bridge.callsOf('print_photo_cross_platform')[0].args as { settings: typeof settings }).settings;
    expect([sent.paper_width_mm, sent.paper_height_mm]).toEqual([279.4, 215.9]);
    expect(render.mock.calls[0][2]).toMatchObject({ paper_width_mm: 279.4, paper_height_mm: 215.9 });
  });

  it.each([
    ['no file path', () => {}, photo({ file_path: undefined }), 'Photo file path is not available'],
    ['read failure', (b: FakeBridge) => b.on('read_file_as_base64', () => Promise.reject('Failed to read file x: gone')), photo(), 'Failed to read file x: gone'],
    ['renderer refusal', () => render.mockRejectedValueOnce(new Error('Image Library is not ready')), photo(), 'Image Library is not ready'],
    // The image library's bare exception pointer, never shown as the number it is.
    ['image library exception', () => render.mockRejectedValueOnce(1926360), photo(), 'The image library could not process the image'],
    ['printer failure', (b: FakeBridge) => b.on('print_photo_cross_platform', () => Promise.reject('Printer name is required')), photo(), 'Printer name is required'],
  ])('%s: "Print Failed" with its text, nothing counted', async (_, arrange, p, text) => {
    arrange(bridge);
    const c = context();
    await printAction(request({ selectedPhoto: p }), c);
    expect(c.toasts).toEqual([['error', 'Print Failed', text]]);
    expect(bridge.callsOf('record_print_operation')).toEqual([]);
    expect(c.busy).toEqual([true, false]);
  });

  it('a failed print record still reports success', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.on('record_print_operation', () => Promise.reject('no such photo'));
    const c = context();
    await printAction(request(), c);
    expect(c.toasts).toEqual([['success', 'Print Success', 'Print job sent successfully!']]);
    expect(console.error).toHaveBeenCalledWith('Failed to record print operation:', 'no such photo');
  });

  it.each([
    ['a sent print', () => {}, [['success', 'Print Success', 'Print job sent successfully!']], 1],
    ['a failed print', (b: FakeBridge) => b.on('print_photo_cross_platform', () => Promise.reject('Printer name is required')), [['error', 'Print Failed', 'Printer name is required']], 0],
  ])('step timing that throws changes nothing: %s', async (_, arrange, toasts, records) => {
    vi.spyOn(performance, 'measure').mockImplementation(() => {
      throw new Error('timing unavailable');
    });
    arrange(bridge);
    const c = context();
    await printAction(request(), c);
    expect(c.toasts).toEqual(toasts);
    expect(bridge.callsOf('record_print_operation')).toHaveLength(records);
    expect(c.busy).toEqual([true, false]);
  });
});
