// The home page over time in jsdom: the real page, panels and canvas on the fake
// bridge and a fake clock. The stage is drawn as plain elements, the image hook and
// the page renderer are stand-ins the test steers, image elements decode at once.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { endDrag } from '../../test/konvaStage';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';
import type { Adjustments, CropRect, OperationState } from '../model/photo';
import type { PrintSettings } from '../model/print';

// ---- stand-ins ---------------------------------------------------------------------------

/** The image hook's state as the canvas reads it; `set` re-renders its users. */
const hook = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  const fresh = () => ({
    isImageLibraryReady: true,
    isProcessing: false,
    processedImageUrl: null as string | null,
    isAutoEnhanced: false,
    currentAdjustments: { brightness: 0, contrast: 0, saturation: 0 },
    applyAdjustments: vi.fn(),
    autoEnhance: vi.fn(async () => {}),
    restoreAutoEnhance: vi.fn(),
  });
  const store = {
    state: fresh(),
    reset() {
      store.state = fresh();
    },
    set(patch: Partial<ReturnType<typeof fresh>>) {
      store.state = { ...store.state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return store;
});
vi.mock('../image/useImageProcessing', async () => {
  const { useSyncExternalStore } = await import('react');
  return { useImageProcessing: () => useSyncExternalStore(hook.subscribe, () => hook.state) };
});

/** The Konva photo node's latest props. */
const stage = vi.hoisted(() => ({ image: null as null | Record<string, unknown> }));
vi.mock('react-konva', async () => (await import('../../test/konvaStage')).fakeKonva(stage));

const renderer = vi.hoisted(() => ({ calls: [] as unknown[][] }));
vi.mock('../image/printRenderer', () => ({
  renderPrintPage: async (...args: unknown[]) => {
    renderer.calls.push(args);
    return new Blob(['PAGE'], { type: 'image/jpeg' });
  },
}));

/** The crop dialog hands over what the test puts in `crop` when its button is pressed. */
const crop = vi.hoisted(() => ({ url: '', rect: null as unknown }));
vi.mock('../canvas/CropRotateModal', () => ({
  CropRotateModal: ({ onCrop, onClose }: { onCrop: (url: string, rect: unknown) => void; onClose: () => void }) => (
    <button
      type="button"
      onClick={() => {
        onCrop(crop.url, crop.rect);
        onClose();
      }}
    >
      Hand over the crop
    </button>
  ),
}));

const preview = vi.hoisted(() => ({ calls: 0 }));
vi.mock('../panels/printRules', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../panels/printRules')>();
  return {
    ...actual,
    loadPrintPreview: (request: Parameters<typeof actual.loadPrintPreview>[0]) => {
      preview.calls += 1;
      return actual.loadPrintPreview(request);
    },
  };
});

/** Image elements that decode on the next turn: data URLs load (1500×1000 unless sized), anything else fails. */
const sizes = new Map<string, [number, number]>();
class QuickImage {
  static made = 0;
  crossOrigin = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 0;
  naturalHeight = 0;
  width = 0;
  height = 0;
  #src = '';
  get src() {
    return this.#src;
  }
  set src(value: string) {
    QuickImage.made++;
    this.#src = value;
    const [w, h] = sizes.get(value) ?? [1500, 1000];
    void Promise.resolve().then(() => {
      if (!value.startsWith('data:')) {
        this.onerror?.();
        return;
      }
      Object.assign(this, { naturalWidth: w, naturalHeight: h, width: w, height: h });
      this.onload?.();
    });
  }
}

// ---- the page ----------------------------------------------------------------------------

const A = photo('A', 'a.jpg');
const B = photo('B', 'b.jpg');
const url = (text: string) => `data:image/jpeg;base64,${btoa(text)}`;
// The files the fake bridge reads: small thumbnail, large preview and original, by path.
const fileText = (path: string) => {
  const m = /\/(thum_|large_)?([^/.]+)\.jpg$/.exec(path);
  return m ? `${m[1] === 'thum_' ? 'small' : m[1] === 'large_' ? 'large' : 'file'} ${m[2]}` : 'other';
};

let bridge: FakeBridge;
let logs: string[];
let errors: unknown[][];

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetModules();
  hook.reset();
  sizes.clear();
  renderer.calls = [];
  preview.calls = 0;
  stage.image = null;
  logs = [];
  errors = [];
  vi.stubGlobal('Image', QuickImage);
  vi.spyOn(console, 'log').mockImplementation((first: unknown) => void logs.push(String(first)));
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge = installFakeBridge()
    .on('get_all_photos', { photos: [A, B] })
    .on('read_file_as_base64', ({ filePath }: Record<string, unknown>) => btoa(fileText(String(filePath))))
    .on('get_large_thumbnail', ({ photoId }: Record<string, unknown>) => `/lib/photos/large_${String(photoId)}.jpg`)
    .on('get_printers_cross_platform', [{ name: 'PDF', status: 'Ready', is_default: true }])
    .on('get_platform_info', 'windows');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.getElementById('root')?.remove();
});

/**
 * Moves the clock on in steps of 10 ms, each in its own act(): React renders and runs
 * effects at the end of each, so timers that a render starts run within the same call.
 */
async function advance(ms: number) {
  for (let left = ms; left >= 0; left -= 10) {
    await act(async () => void (await vi.advanceTimersByTimeAsync(Math.min(10, left))));
    if (left === 0) break;
  }
}
/** Lets every answer, load and timer of the next second run. */
const settle = () => advance(1000);

async function openPage() {
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  const { HomePage } = await import('./HomePage');
  const { ToastProvider } = await import('../ui/Toast');
  const view = render(
    <ToastProvider>
      <HomePage />
    </ToastProvider>,
    { container: root },
  );
  await settle();
  return view;
}

const card = (id: string) => document.querySelector(`[data-photo-id="${id}"]`) as HTMLElement;
const nav = (label: string) => void fireEvent.click(screen.getByRole('button', { name: label }));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const shown = () => screen.queryByTestId('photo-node')?.getAttribute('data-src') ?? null;
const node = () => {
  const el = screen.getByTestId('photo-node');
  return { x: +el.dataset.x!, y: +el.dataset.y!, w: +el.dataset.w!, h: +el.dataset.h! };
};
const stageSize = () => {
  const el = screen.getByTestId('konva-stage');
  return { width: +el.dataset.width!, height: +el.dataset.height! };
};
const overlay = () => screen.queryByTestId('canvas-overlay');
const overlayOpaque = () => overlay()?.style.opacity === '1';

async function select(id: string) {
  nav('Library');
  await settle();
  fireEvent.click(card(id));
  await settle();
}

/** Releases a drag of the photo with its top left corner at (x, y) in stage pixels. */
async function dragTo(x: number, y: number) {
  const target = { x: () => x, y: () => y, position: () => {}, getLayer: () => null };
  await act(async () => endDrag(stage, target));
  await settle();
}

/** The Adjustments dialog's values applied. */
async function adjust(values: Partial<Adjustments>) {
  fireEvent.click(button('Adjustments'));
  await settle();
  for (const [name, value] of Object.entries(values)) {
    const label = name[0].toUpperCase() + name.slice(1);
    fireEvent.change(screen.getByLabelText(label), { target: { value: String(value) } });
  }
  fireEvent.click(button('Apply'));
  await settle();
}

/** Chooses an option of the Print panel's n-th drop-down. */
async function choose(index: number, label: string) {
  const panel = document.querySelector('[data-panel="print"]') as HTMLElement;
  fireEvent.click(panel.querySelectorAll('button[aria-haspopup="listbox"]')[index]);
  const option = screen.getAllByRole('option').find((o) => o.textContent?.startsWith(label));
  fireEvent.mouseDown(option!);
  await settle();
}

interface Printed {
  settings: PrintSettings;
  operationState: OperationState | undefined;
  viewport: { offsetX_mm?: number; offsetY_mm?: number } | undefined;
}

/** Prints from the Print panel; what the renderer and the print command received. */
async function print(): Promise<Printed> {
  nav('Print');
  await settle();
  const before = renderer.calls.length;
  fireEvent.click(within(document.querySelector('[data-panel="print"]') as HTMLElement).getByRole('button', { name: /^Print$/ }));
  await settle();
  expect(screen.getAllByText('Print Success').length).toBeGreaterThan(0);
  expect(renderer.calls.length).toBe(before + 1);
  const [, operationState, , options] = renderer.calls.at(-1)! as [string, OperationState, PrintSettings, { viewport?: Printed['viewport'] }];
  const settings = bridge.callsOf('print_photo_cross_platform').at(-1)!.args as { settings: PrintSettings };
  await advance(3000); // the toast leaves
  return { settings: settings.settings, operationState, viewport: options.viewport };
}

// ---- tests -------------------------------------------------------------------------------

describe('window set-up', () => {
  it.each([
    ['windows', [{ decorations: false }], false],
    ['macos', [{ decorations: true }], false],
    ['fails', [], true],
  ])('platform %s: set_window_decorations %j, logged %s', async (platform, calls, logged) => {
    if (platform === 'fails') bridge.on('get_platform_info', () => Promise.reject(new Error('no shell')));
    else bridge.on('get_platform_info', platform);
    await openPage();
    expect(bridge.callsOf('set_window_decorations').map((c) => c.args)).toEqual(calls);
    expect(errors.some(([first]) => first === 'Failed to setup window decorations:')).toBe(logged);
  });

  it('keeps the root, the body and the document at full height on resize and full-screen changes, until unmounted', async () => {
    const view = await openPage();
    const elements = [document.getElementById('root')!, document.body, document.documentElement];
    expect(elements.map((e) => e.style.height)).toEqual(['100%', '100%', '100%']);
    for (const fire of [
      () => window.dispatchEvent(new Event('resize')),
      () => document.dispatchEvent(new Event('fullscreenchange')),
      () => document.dispatchEvent(new Event('webkitfullscreenchange')),
    ]) {
      for (const e of elements) e.style.height = '';
      fire();
      expect(elements.map((e) => e.style.height)).toEqual(['100%', '100%', '100%']);
    }
    view.unmount();
    for (const e of elements) e.style.height = '';
    window.dispatchEvent(new Event('resize'));
    document.dispatchEvent(new Event('fullscreenchange'));
    expect(elements.map((e) => e.style.height)).toEqual(['', '', '']);
  });
});

describe('the selected photo and its edits', () => {
  it('shows the small preview at once and the large one when it arrives', async () => {
    bridge.defer('get_large_thumbnail');
    await openPage();
    fireEvent.click(card('A'));
    await settle();
    expect(shown()).toBe(url('small A'));
    await act(async () => bridge.pending('get_large_thumbnail')[0].resolve('/lib/photos/large_A.jpg'));
    await settle();
    expect(shown()).toBe(url('large A'));
  });

  it("a photo clicked before another's large preview arrives stays selected", async () => {
    bridge.defer('get_large_thumbnail');
    await openPage();
    fireEvent.click(card('A'));
    await settle();
    fireEvent.click(card('B'));
    await settle();
    const [a, b] = bridge.pending('get_large_thumbnail');
    await act(async () => b.resolve('/lib/photos/large_B.jpg'));
    await settle();
    await act(async () => a.resolve('/lib/photos/large_A.jpg'));
    await settle();
    expect(shown()).toBe(url('large B'));
  });

  it('the adjustments follow the selected photo into what is printed', async () => {
    await openPage();
    await select('A');
    await adjust({ brightness: 20, saturation: -10 });
    await select('B');
    const b = await print();
    expect([b.settings.brightness, b.settings.contrast, b.settings.saturation]).toEqual([0, 0, 0]);
    await select('A');
    const a = await print();
    expect([a.settings.brightness, a.settings.contrast, a.settings.saturation]).toEqual([20, 0, -10]);
    expect(a.operationState?.adjustments).toEqual({ brightness: 20, contrast: 0, saturation: -10 });
  });

  it.each([
    ['the selected photo', 'A', true],
    ['another photo', 'B', false],
  ])('deleting %s: the selection is cleared only for the selected one', async (_, deleted, cleared) => {
    await openPage();
    await select('A');
    await adjust({ brightness: 30 });
    fireEvent.click(within(card(deleted)).getByRole('button', { name: 'Remove photo' }));
    await settle();
    fireEvent.click(button('Remove'));
    await settle();
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: deleted }]);
    expect(screen.queryByText('No photo selected') !== null).toBe(cleared);
    expect(shown()).toBe(cleared ? null : url('large A'));
  });

  it('a deleted photo takes its edits with it: listed again, it starts unedited', async () => {
    await openPage();
    await select('A');
    await adjust({ brightness: 30 });
    fireEvent.click(within(card('A')).getByRole('button', { name: 'Remove photo' }));
    await settle();
    fireEvent.click(button('Remove'));
    await settle();
    // The library lists it again (an import of the same file answered with the same row).
    const { photoLibrary } = await import('../library/photoStore');
    await act(() => photoLibrary.refreshPhotos());
    await select('A');
    const printed = await print();
    expect(printed.settings.brightness).toBe(0);
    expect(printed.operationState?.adjustments).toEqual({ brightness: 0, contrast: 0, saturation: 0 });
  });
});

describe('reset', () => {
  const confirmReset = async () => {
    fireEvent.click(button('Reset'));
    await settle();
    fireEvent.click(within(screen.getByText('Reset Photo', { selector: 'h3' }).closest('div.fixed') as HTMLElement).getByRole('button', { name: 'Reset Photo' }));
  };

  it('reloads the large preview, clears the edits, rebuilds the canvas and records the selection', async () => {
    await openPage();
    await select('A');
    await adjust({ contrast: 25 });
    bridge.on('read_file_as_base64', ({ filePath }: Record<string, unknown>) => btoa(`reset ${fileText(String(filePath))}`));
    const recorded = bridge.callsOf('record_photo_selection').length;
    await confirmReset();
    await advance(20);
    expect(bridge.callsOf('get_large_thumbnail').at(-1)?.args).toEqual({ photoId: 'A', force: true });
    expect(overlayOpaque()).toBe(true);
    await settle();
    expect(overlay()).toBeNull();
    expect(shown()).toBe(url('reset large A'));
    expect(bridge.callsOf('record_photo_selection').length).toBe(recorded + 1);
    expect(logs).toContain('CanvasArea: Canvas reset triggered, clearing and rebuilding canvas');
    const printed = await print();
    expect(printed.settings.contrast).toBe(0);
    expect(printed.operationState).toEqual({ adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false });
  });

  it('a photo without an id: "Reset Failed" with the error, nothing else changes', async () => {
    bridge.on('get_all_photos', { photos: [photo('', 'nameless.jpg')] });
    await openPage();
    fireEvent.click(document.querySelector('[data-photo-id=""]') as HTMLElement);
    await settle();
    await confirmReset();
    await advance(0);
    expect(screen.getByText('Reset Failed')).toBeTruthy();
    expect(screen.getByText('Failed to reset photo: Error: Photo has no id')).toBeTruthy();
    expect(errors.some(([first]) => first === 'HomePage: Reset failed')).toBe(true);
    expect(bridge.callsOf('get_large_thumbnail').filter((c) => (c.args as { force: boolean }).force)).toEqual([]);
  });
});

describe('crop', () => {
  const rect: CropRect = { x: 0.1, y: 0, width: 0.5, height: 1, rotate: 0, rotated: false };

  it.each([
    ['a data URL', url('cropped A'), null],
    ['no data URL', 'blob:cropped', 'Invalid cropped image data'],
    ['an empty text', '', 'Invalid cropped image data'],
  ])('%s: the crop is kept, or "Crop Failed" and the photo stays unedited', async (_, cropUrl, failure) => {
    await openPage();
    await select('A');
    Object.assign(crop, { url: cropUrl, rect });
    fireEvent.click(button('Crop & Rotate'));
    await settle();
    fireEvent.click(button('Hand over the crop'));
    await settle();
    if (failure) {
      expect(screen.getByText('Crop Failed')).toBeTruthy();
      expect(screen.getByText(failure)).toBeTruthy();
    } else {
      expect(screen.queryByText('Crop Failed')).toBeNull();
      expect(shown()).toBe(cropUrl);
    }
    const printed = await print();
    expect(printed.operationState?.cropRect).toEqual(failure ? undefined : rect);
  });
});

describe('the print preview check', () => {
  it('runs on entering Print with a photo, on a paper change and after re-entering; not on a printer change', async () => {
    bridge.on('get_printers_cross_platform', [
      { name: 'PDF', status: 'Ready', is_default: true },
      { name: 'Office', status: 'Ready', is_default: false },
    ]);
    await openPage();
    const steps: [string, () => Promise<void>, number][] = [
      ['Print without a photo', async () => nav('Print'), 0],
      ['a photo chosen in the library', () => select('A'), 0],
      ['entering Print with it', async () => nav('Print'), 1],
      ['another printer', () => choose(0, 'Office'), 1],
      ['another paper', () => choose(1, '4\u00d76"'), 2],
      ['the same paper again', () => choose(1, '4\u00d76"'), 2],
      ['leaving for Size', async () => nav('Size'), 2],
      ['entering Print again', async () => nav('Print'), 3],
      ['another photo chosen elsewhere', () => select('B'), 3],
      ['entering Print with that one', async () => nav('Print'), 4],
    ];
    for (const [what, step, calls] of steps) {
      await step();
      await settle();
      expect(preview.calls, what).toBe(calls);
    }
  });

  it('a check that passes rebuilds the canvas: hidden at once, shown again 200 ms later', async () => {
    await openPage();
    await select('A');
    nav('Print');
    await advance(20);
    expect(preview.calls).toBe(1);
    expect(overlayOpaque()).toBe(true);
    await advance(150);
    expect(overlayOpaque()).toBe(true);
    await advance(100);
    expect(overlay()).toBeNull();
    expect(screen.queryByText('Canvas Reset Failed')).toBeNull();
  });

  it('a check that fails shows "Canvas Reset Failed" with its reason', async () => {
    localStorage.setItem('photo_print_settings', JSON.stringify({ paper_width_mm: -215.9, paper_height_mm: 279.4 }));
    await openPage();
    await select('A');
    nav('Print');
    await settle();
    expect(screen.getByText('Canvas Reset Failed')).toBeTruthy();
    expect(screen.getByText('Invalid paper size dimensions')).toBeTruthy();
  });

  it('the orientation buttons rebuild the canvas and check the turned paper', async () => {
    await openPage();
    await select('A');
    nav('Print');
    await settle();
    const portrait = stageSize();
    fireEvent.click(button('Landscape'));
    await advance(20);
    expect(overlayOpaque()).toBe(true);
    await settle();
    expect(overlay()).toBeNull();
    expect(preview.calls).toBe(2);
    expect(stageSize().width / stageSize().height).toBeCloseTo(portrait.height / portrait.width, 2);
  });

  it('the adjustments dialog open over the print view is not prepared again by changes it does not use', async () => {
    await openPage();
    await select('A');
    nav('Print');
    await settle();
    fireEvent.click(button('Adjustments'));
    await settle();
    const decoded = QuickImage.made;
    fireEvent.click(button('Refresh'));
    await settle();
    expect(bridge.callsOf('get_printers_cross_platform').length).toBeGreaterThan(1);
    expect(QuickImage.made).toBe(decoded);
  });
});

describe('where the photo is printed', () => {
  // A 1500×1000 photo turns the 8×10 frame to 10×8; with a 3/4" mat the opening is 215.9 × 165.1 mm.
  const scale = () => stageSize().width / 254;

  it('the print takes the opening of the frame and mat and the offset the photo was dragged to', async () => {
    localStorage.setItem('photo_print_mat_width', '0.75');
    await openPage();
    await select('A');
    const start = node();
    await dragTo(start.x + 30, start.y + 25);
    expect(node().x).toBeCloseTo(start.x + 30, 5);
    expect(node().y).toBeCloseTo(start.y, 5); // the height fits the opening: it springs back
    const frameScale = scale();
    const printed = await print();
    expect(printed.settings.photo_width_mm).toBeCloseTo(215.9, 1);
    expect(printed.settings.photo_height_mm).toBeCloseTo(165.1, 1);
    expect(printed.viewport?.offsetX_mm).toBeCloseTo(30 / frameScale, 1);
    expect(printed.viewport?.offsetY_mm ?? 0).toBeCloseTo(0, 5);
  });

  it('a mat chosen after the drag: the new opening, and only as much of the offset as it allows', async () => {
    localStorage.setItem('photo_print_mat_width', '0');
    await openPage();
    await select('A');
    await dragTo(node().x + 1000, node().y);
    // Without a mat the photo overhangs the 254 mm frame by 25.4 mm on each side.
    expect((node().x + node().w / 2 - stageSize().width / 2) / scale()).toBeCloseTo(25.4, 1);
    nav('Size');
    await settle();
    fireEvent.click(within(screen.getByTestId('mat-width-grid')).getByRole('button', { name: '3/4"' }));
    await settle();
    const printed = await print();
    expect(printed.settings.photo_width_mm).toBeCloseTo(215.9, 1);
    expect(printed.settings.photo_height_mm).toBeCloseTo(165.1, 1);
    // In the 215.9 mm opening the 247.65 mm wide photo may move 15.875 mm either way.
    expect(printed.viewport?.offsetX_mm).toBeCloseTo(15.875, 1);
  });

  it("another photo never prints with the previous photo's placement", async () => {
    await openPage();
    await select('A');
    await dragTo(node().x + 20, node().y);
    await select('B');
    const printed = await print();
    expect(printed.viewport?.offsetX_mm ?? 0).toBeCloseTo(0, 5);
  });

  it.each([
    ['the large preview replacing the small one', 'large'],
    ['a crop', 'crop'],
    ['a reset', 'reset'],
  ])('new data for the photo (%s) centres it again', async (_, what) => {
    if (what === 'large') bridge.defer('get_large_thumbnail');
    await openPage();
    fireEvent.click(card('A'));
    await settle();
    const centred = node();
    await dragTo(centred.x + 25, centred.y);
    expect(node().x).toBeCloseTo(centred.x + 25, 5);
    if (what === 'large') {
      await act(async () => bridge.pending('get_large_thumbnail')[0].resolve('/lib/photos/large_A.jpg'));
    } else if (what === 'crop') {
      Object.assign(crop, { url: url('cropped A'), rect: { x: 0, y: 0, width: 1, height: 0.99, rotate: 0, rotated: true } });
      fireEvent.click(button('Crop & Rotate'));
      await settle();
      fireEvent.click(button('Hand over the crop'));
    } else {
      bridge.on('read_file_as_base64', ({ filePath }: Record<string, unknown>) => btoa(`reset ${fileText(String(filePath))}`));
      fireEvent.click(button('Reset'));
      await settle();
      fireEvent.click(screen.getAllByRole('button', { name: 'Reset Photo' }).at(-1)!);
    }
    await settle();
    expect(shown()).not.toBe(url('small A'));
    expect(node().x).toBeCloseTo(centred.x, 5);
    const printed = await print();
    expect(printed.viewport?.offsetX_mm ?? 0).toBeCloseTo(0, 5);
  });
});

describe('the canvas over time', () => {
  const toolbarButtons = ['Crop & Rotate', 'Auto Enhance', 'Adjustments', 'Reset'];
  const disabled = () => toolbarButtons.map((name) => button(name).disabled);
  /** The Adjustments dialog opened, one value set and applied, with no time passing. */
  const adjustNow = (brightness: number) => {
    fireEvent.click(button('Adjustments'));
    fireEvent.change(screen.getByLabelText('Brightness'), { target: { value: String(brightness) } });
    fireEvent.click(button('Apply'));
  };
  const applied = (brightness: number) => hook.state.applyAdjustments.mock.calls.filter(([a]) => a.brightness === brightness).length;

  it('the toolbar stays disabled until the image has loaded and 300 ms have passed', async () => {
    bridge.defer('get_large_thumbnail');
    await openPage();
    fireEvent.click(card('A'));
    await advance(10);
    expect(shown()).toBe(url('small A'));
    expect(disabled()).toEqual([true, true, true, true]);
    await advance(280);
    expect(disabled()).toEqual([true, true, true, true]);
    await advance(40);
    expect(disabled()).toEqual([false, false, false, false]);
  });

  it('shows adjustments 100 ms after the last change, and only while the hook is idle', async () => {
    await openPage();
    await select('A');
    adjustNow(20);
    await advance(60);
    adjustNow(30);
    await advance(80);
    expect([applied(20), applied(30)]).toEqual([0, 0]);
    await advance(40);
    expect([applied(20), applied(30)]).toEqual([0, 1]);
    expect(hook.state.applyAdjustments).toHaveBeenLastCalledWith({ brightness: 30, contrast: 0, saturation: 0 });

    hook.set({ isProcessing: true });
    adjustNow(40);
    await advance(300);
    expect(applied(40)).toBe(0);
    hook.set({ isProcessing: false });
    await advance(80);
    expect(applied(40)).toBe(0);
    await advance(40);
    expect(applied(40)).toBe(1);
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ])('auto enhance that %s keeps the canvas hidden until 800 ms after it ends', async (_, succeeds) => {
    await openPage();
    await select('A');
    let end!: () => void;
    hook.state.autoEnhance.mockImplementation(() => new Promise<void>((resolve, reject) => (end = () => (succeeds ? resolve() : reject(new Error('no'))))));
    fireEvent.click(button('Auto Enhance'));
    await advance(10);
    expect(overlayOpaque()).toBe(true);
    expect(screen.getByText('Enhancing image...')).toBeTruthy();
    await advance(1500);
    expect(overlayOpaque()).toBe(true);
    await act(async () => end());
    await advance(770);
    expect(overlayOpaque()).toBe(true);
    await advance(50);
    expect(overlay()).toBeNull();
  });

  it.each([
    ['auto enhanced: Restore at once, no busy period', { isAutoEnhanced: true }, 'Restore', 'restore'],
    ['the image library not ready: a toast, nothing else', { isImageLibraryReady: false }, 'Auto Enhance', 'toast'],
  ])('%s', async (_, state, label, outcome) => {
    await openPage();
    await select('A');
    hook.set(state);
    await advance(10);
    fireEvent.click(button(label));
    await advance(10);
    expect(overlay()).toBeNull();
    expect(hook.state.autoEnhance).not.toHaveBeenCalled();
    expect(hook.state.restoreAutoEnhance).toHaveBeenCalledTimes(outcome === 'restore' ? 1 : 0);
    expect(screen.queryByText('Image Library Not Ready') !== null).toBe(outcome === 'toast');
  });

  it('a crop is shown at once and stays until the hook shows the cropped picture; then the hook leads again', async () => {
    await openPage();
    await select('A');
    hook.set({ processedImageUrl: url('adjusted A') });
    await settle();
    expect(shown()).toBe(url('adjusted A'));
    Object.assign(crop, { url: url('cropped A'), rect: { x: 0, y: 0, width: 0.5, height: 1, rotate: 0, rotated: false } });
    fireEvent.click(button('Crop & Rotate'));
    await settle();
    fireEvent.click(button('Hand over the crop'));
    await settle();
    expect(shown()).toBe(url('cropped A'));
    hook.set({ processedImageUrl: url('cropped A') });
    await settle();
    expect(shown()).toBe(url('cropped A'));
    hook.set({ processedImageUrl: url('adjusted cropped A') });
    await settle();
    expect(shown()).toBe(url('adjusted cropped A'));
  });

  it('a double-click on the canvas fits the zoomed view again', async () => {
    await openPage();
    await select('A');
    const zoom = () => document.querySelectorAll('[aria-haspopup="listbox"]');
    expect(zoom()).toHaveLength(1);
    fireEvent.keyDown(window, { key: '0' });
    await advance(20);
    expect(zoom()[0].textContent).toBe('100%');
    fireEvent.doubleClick(screen.getByTestId('canvas-scroll'));
    await advance(20);
    expect(zoom()[0].textContent).toBe('Fit');
  });
});
