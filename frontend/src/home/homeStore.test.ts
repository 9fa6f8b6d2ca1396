// The home page's store on the fake bridge, without React.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';
import { toPhotoItem } from '../library/photoStore';
import { DEFAULT_MAT_BOARD } from '../model/frame';
import type { OperationState, PhotoItem } from '../model/photo';
import { defaultPrintSettings } from '../model/print';
import { HomeStore } from './homeStore';
import type { PrintAction } from './printAction';

// A crop is re-applied to the preview without the image library.
vi.mock('../image/editState', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../image/editState')>()),
  applyGeometryToPreview: async (url: string) => url,
}));

let bridge: FakeBridge;
let store: HomeStore;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => store?.dispose());

const stored = () => JSON.parse(localStorage.getItem('photo_print_settings') ?? 'null');
const start = (services: ConstructorParameters<typeof HomeStore>[0] = {}) => {
  store = new HomeStore(services);
  store.attach();
  return store;
};
const now = () => store.getSnapshot();
// Large previews answer at once, but a reset's (forced) one only when the returned function releases it.
const holdResetPreview = () => {
  let release!: (path: string) => void;
  const resetPreview = new Promise<string>((resolve) => (release = resolve));
  bridge
    .on('read_file_as_base64', 'QQ==')
    .on('get_large_thumbnail', ({ photoId, force }: Record<string, unknown>) => (force ? resetPreview : `/lib/photos/large_${photoId}.jpg`));
  return release;
};

describe('home page store', () => {
  it("a photo's late large preview never replaces a later selection", async () => {
    bridge.on('read_file_as_base64', ({ filePath }: Record<string, unknown>) => btoa(String(filePath))).defer('get_large_thumbnail');
    start();
    const a = store.onSelectPhoto(toPhotoItem(photo('A')));
    const b = store.onSelectPhoto(toPhotoItem(photo('B')));
    await vi.waitFor(() => expect(now().selectedPhoto).toMatchObject({ id: 'B', isLoadingHighRes: true }));
    const [largeA, largeB] = bridge.pending('get_large_thumbnail');
    largeB.resolve('/lib/photos/large_B.jpg');
    await b;
    expect(now().selectedPhoto).toMatchObject({ id: 'B', dataUrl: `data:image/jpeg;base64,${btoa('/lib/photos/large_B.jpg')}`, isLoadingHighRes: false });
    largeA.resolve('/lib/photos/large_A.jpg');
    await a;
    expect(now().selectedPhoto?.id).toBe('B');
    expect(bridge.callsOf('record_photo_selection').map((c) => c.args)).toEqual([{ photoId: 'A' }, { photoId: 'B' }]);
  });

  it('a confirmed reset wins over a selection of the same photo that starts while it waits for its preview', async () => {
    let large: Promise<string> = Promise.resolve('/lib/photos/large_A.jpg');
    bridge.on('read_file_as_base64', 'QQ==').on('get_large_thumbnail', () => large);
    start();
    const a = toPhotoItem(photo('A'));
    await store.onSelectPhoto(a);
    store.onImageAdjustmentsChange({ brightness: 30, contrast: 0, saturation: 0 });
    let release!: (path: string) => void;
    large = new Promise((resolve) => (release = resolve));
    bridge.on('read_file_as_base64', '/9j/4A==');
    const reset = store.onImageReset();
    // The same photo's card clicked again while the reset waits.
    const again = store.onSelectPhoto(a);
    release('/lib/photos/large_A.jpg');
    await Promise.all([reset, again]);
    expect(now().selectedPhoto?.operationState?.adjustments).toEqual({ brightness: 0, contrast: 0, saturation: 0 });
    expect(now().selectedPhoto?.dataUrl).toBe('data:image/jpeg;base64,/9j/4A==');
    expect(now().printSettings.brightness).toBe(0);
    expect(now().canvasRebuild).toBe(1);
    // Once the reset is done, selections of the photo are taken again.
    large = Promise.resolve('/lib/photos/other_A.jpg');
    bridge.on('read_file_as_base64', 'TEFSR0U=');
    await store.onSelectPhoto(a);
    expect(now().selectedPhoto?.dataUrl).toBe('data:image/jpeg;base64,TEFSR0U=');
  });

  describe('a reset overtaken by a newer action while it waits for its preview leaves that action its edits', () => {
    const brighter = { brightness: 40, contrast: 0, saturation: 0 };
    const crop = { x: 0, y: 0, width: 0.5, height: 1, rotate: 0, rotated: false };
    const cases: [string, (a: PhotoItem) => Promise<void>, Pick<OperationState, 'adjustments' | 'cropRect'>][] = [
      ['an adjustment', async () => store.onImageAdjustmentsChange(brighter), { adjustments: brighter }],
      ['a crop', async () => store.onImageCrop('data:image/jpeg;base64,Qw==', crop), { adjustments: { ...brighter, brightness: 30 }, cropRect: crop }],
      [
        'another selection, then the photo again and an adjustment',
        async (a) => {
          await store.onSelectPhoto(toPhotoItem(photo('B')));
          await store.onSelectPhoto(a);
          store.onImageAdjustmentsChange(brighter);
        },
        { adjustments: brighter },
      ],
    ];
    it.each(cases)('%s', async (_, act, edits) => {
      const release = holdResetPreview();
      start();
      const a = toPhotoItem(photo('A'));
      await store.onSelectPhoto(a);
      store.onImageAdjustmentsChange({ brightness: 30, contrast: 0, saturation: 0 });
      const reset = store.onImageReset();
      await act(a);
      const shown = now();
      release('/lib/photos/large_A.jpg');
      await reset;
      expect(now().selectedPhoto).toBe(shown.selectedPhoto);
      expect(now().canvasRebuild).toBe(shown.canvasRebuild);
      expect(now().printSettings.brightness).toBe(edits.adjustments?.brightness);
      // The photo's edit memory: what it is shown with when selected again.
      await store.onSelectPhoto(toPhotoItem(photo('B')));
      await store.onSelectPhoto(a);
      const remembered = now().selectedPhoto?.operationState;
      expect([remembered?.adjustments, remembered?.cropRect]).toEqual([edits.adjustments, edits.cropRect]);
    });
  });

  it('a reset overtaken by a selection of another photo records no selection after it', async () => {
    const release = holdResetPreview();
    start();
    await store.onSelectPhoto(toPhotoItem(photo('A')));
    const reset = store.onImageReset();
    await store.onSelectPhoto(toPhotoItem(photo('B')));
    release('/lib/photos/large_A.jpg');
    await reset;
    expect(now().selectedPhoto?.id).toBe('B');
    expect(bridge.callsOf('record_photo_selection').map((c) => c.args)).toEqual([{ photoId: 'A' }, { photoId: 'B' }]);
  });

  it('first start: defaults, the default printer chosen, settings stored without photo fields', async () => {
    bridge.on('get_printers_cross_platform', [
      { name: 'Office', status: 'Ready', is_default: false },
      { name: 'Photo', status: 'Ready', is_default: true },
    ]);
    start();
    await vi.waitFor(() => expect(now().printSettings.printer_name).toBe('Photo'));
    expect(now().selectedFrameSize.name).toBe('8\u00d710"');
    expect(now().selectedMatBoard).toEqual(DEFAULT_MAT_BOARD);
    expect(now().selectedMatWidth).toBe(0);
    expect(stored()).toEqual({
      printer_name: 'Photo', paper_width_mm: 215.9, paper_height_mm: 279.4, border_mm: 25.4, color_mode: 'RGB',
      orientation: 'Portrait', fit_mode: 'Fill', dpi: 300, print_brightness_compensation: 15,
    });
  });

  it('stored choices: a stale printer without a default stays; None and a bad width start as Cream and 0', async () => {
    localStorage.setItem('photo_print_settings', JSON.stringify({ printer_name: 'Gone', orientation: 'Landscape', dpi: 'x' }));
    localStorage.setItem('photo_print_mat_board', 'null');
    localStorage.setItem('photo_print_mat_width', '-2');
    localStorage.setItem('photo_print_frame_size', '42');
    bridge.on('get_printers_cross_platform', [{ name: 'Office', status: 'Ready', is_default: false }]);
    start();
    await vi.waitFor(() => expect(now().printers).toHaveLength(1));
    expect(now().printSettings).toMatchObject({ printer_name: 'Gone', orientation: 'Landscape', dpi: 300 });
    expect(now().selectedMatBoard?.name).toBe('Cream');
    expect(now().selectedMatWidth).toBe(0);
    expect(now().selectedFrameSize.name).toBe('8\u00d710"');
  });

  it('a printer list answered after the page went is not taken', async () => {
    bridge.defer('get_printers_cross_platform');
    start();
    store.dispose();
    bridge.pending('get_printers_cross_platform')[0].resolve([{ name: 'Photo', status: 'Ready', is_default: true }]);
    await Promise.resolve();
    expect(now().printers).toEqual([]);
  });

  it('mat choice sets border_mm and is stored; None is stored as null', () => {
    start();
    expect(now().printSettings.border_mm).toBe(25.4);
    store.onMatBoardChange(null, 1.5);
    expect(now().printSettings.border_mm).toBeCloseTo(38.1);
    expect(localStorage.getItem('photo_print_mat_board')).toBe('null');
    expect(localStorage.getItem('photo_print_mat_width')).toBe('1.5');
  });

  it('print settings change: a partial record merges, a whole record replaces (optional fields included)', () => {
    start();
    store.onPrintSettingsChange({ printer_dpi_x: 600, printer_dpi_y: 600, printer_icc_path: '/p.icc' });
    expect(now().printSettings).toMatchObject({ printer_dpi_x: 600, printer_icc_path: '/p.icc', dpi: 300 });
    store.onPrintSettingsChange({ ...defaultPrintSettings, orientation: 'Landscape' });
    expect(now().printSettings.printer_icc_path).toBeUndefined();
    expect(now().printSettings.orientation).toBe('Landscape');
  });

  describe('the placement the preview and the print use', () => {
    const printing = () => {
      const printAction = vi.fn<PrintAction>(async () => {});
      bridge.on('read_file_as_base64', 'QQ==');
      start({ printAction });
      store.onPrintSettingsChange({ printer_name: 'PDF' });
      return printAction;
    };
    const sent = (printAction: ReturnType<typeof printing>) => printAction.mock.calls.at(-1)![0];
    const landscape = { width: 1500, height: 1000 };

    it('follows the frame and mat chosen after the drag: the new opening and the offset it allows', async () => {
      const printAction = printing();
      await store.onSelectPhoto(toPhotoItem(photo('A')));
      // Until the canvas has the picture, the area is the frame less the mat, upright.
      expect(now().viewport).toBeNull();
      expect([now().printSettings.photo_width_mm, now().printSettings.photo_height_mm]).toEqual([203.2, 254]);
      store.onImageLoaded('A', landscape);
      store.onPhotoMoved('A', { x: 25.4, y: 0 });
      const near = (v: number) => expect.closeTo(v, 6);
      expect(now().viewport).toMatchObject({ innerWidth_mm: near(254), innerHeight_mm: near(203.2), offsetX_mm: near(25.4), offsetY_mm: 0 });
      store.onMatBoardChange(DEFAULT_MAT_BOARD, 0.75);
      store.setActivePanel('print');
      store.onPrintClick();
      const request = sent(printAction);
      expect(request.printSettings.photo_width_mm).toBeCloseTo(215.9);
      expect(request.printSettings.photo_height_mm).toBeCloseTo(165.1);
      expect(request.viewport?.offsetX_mm).toBeCloseTo(15.875);
      // The offset as dragged is kept: without the mat the photo is where it was put.
      store.onMatBoardChange(DEFAULT_MAT_BOARD, 0);
      expect(now().viewport?.offsetX_mm).toBeCloseTo(25.4);
    });

    it("another photo never prints with the previous photo's placement; new data centres the photo", async () => {
      const printAction = printing();
      await store.onSelectPhoto(toPhotoItem(photo('A')));
      store.onImageLoaded('A', landscape);
      store.onPhotoMoved('A', { x: 12, y: 0 });
      store.onPrintClick();
      expect(sent(printAction).viewport?.offsetX_mm).toBe(12);
      // A canvas of A that reports after B is selected changes nothing.
      await store.onSelectPhoto(toPhotoItem(photo('B')));
      store.onPhotoMoved('A', { x: 20, y: 0 });
      store.onImageLoaded('A', landscape);
      store.onPrintClick();
      expect(sent(printAction).selectedPhoto?.id).toBe('B');
      expect(sent(printAction).viewport).toBeNull();
      store.onImageLoaded('B', landscape);
      store.onPhotoMoved('B', { x: 12, y: 0 });
      store.onImageCrop('data:image/jpeg;base64,Qw==', { x: 0, y: 0, width: 0.5, height: 1, rotate: 0, rotated: false });
      expect(now().offset).toEqual({ x: 0, y: 0 });
      expect(now().viewport?.offsetX_mm).toBe(0);
    });
  });
});
