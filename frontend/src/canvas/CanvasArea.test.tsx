// Image loading of the canvas: only the newest load is ever shown, whatever order
// the loads finish in; the reset key is off while the hook is busy.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { endDrag } from '../../test/konvaStage';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_FRAME_SIZE, DEFAULT_MAT_BOARD } from '../model/frame';
import type { PhotoItem } from '../model/photo';
import { defaultPrintSettings } from '../model/print';
import type { CanvasAreaProps } from './CanvasArea';
import { ToastProvider } from '../ui/Toast';

const hook = {
  isImageLibraryReady: false,
  isProcessing: false,
  processedImageUrl: null as string | null,
  isAutoEnhanced: false,
  currentAdjustments: { brightness: 0, contrast: 0, saturation: 0 },
  applyAdjustments: vi.fn(),
  autoEnhance: vi.fn(async () => {}),
  restoreAutoEnhance: vi.fn(),
};
vi.mock('../image/useImageProcessing', () => ({ useImageProcessing: () => ({ ...hook }) }));

/** The Konva photo node's latest props. */
const stage = vi.hoisted(() => ({ image: null as null | Record<string, unknown> }));
vi.mock('react-konva', async () => (await import('../../test/konvaStage')).fakeKonva(stage));

/** Image elements whose loads the test finishes, in the order it chooses. */
class HeldImage {
  static made: HeldImage[] = [];
  crossOrigin = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 1500;
  naturalHeight = 1000;
  width = 1500;
  height = 1000;
  src = '';
  constructor() {
    HeldImage.made.push(this);
  }
}
const loadOf = (src: string) => HeldImage.made.find((i) => i.src === src)!;

const { CanvasArea } = await import('./CanvasArea');

const photo: PhotoItem = { id: 'p1', name: 'p1.jpg', dataUrl: 'data:image/jpeg;base64,first', originalDataUrl: '', thumbnailDataUrl: '' };
const props: CanvasAreaProps = {
  selectedPhoto: photo,
  printSettings: defaultPrintSettings,
  selectedFrameSize: DEFAULT_FRAME_SIZE,
  originalFrameSize: DEFAULT_FRAME_SIZE,
  selectedMatBoard: DEFAULT_MAT_BOARD,
  selectedMatWidth: 1,
  rebuildRequest: 0,
  offset: { x: 0, y: 0 },
  onImageAdjustmentsChange: () => {},
  onImageCrop: () => {},
  onImageReset: async () => {},
  onPhotoMoved: () => {},
  onImageLoaded: () => {},
};
const view = () => (
  <ToastProvider>
    <CanvasArea {...props} />
  </ToastProvider>
);
const shownSrc = () => screen.queryByTestId('photo-node')?.getAttribute('data-src') ?? null;
const finish = async (src: string) => act(async () => loadOf(src).onload?.());

beforeEach(() => {
  HeldImage.made = [];
  vi.stubGlobal('Image', HeldImage);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  Object.assign(hook, { isProcessing: false, processedImageUrl: null, isImageLibraryReady: false });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('CanvasArea image loading', () => {
  it('drops an older load that finishes after a newer one', async () => {
    const r = render(view());
    hook.processedImageUrl = 'data:image/jpeg;base64,second';
    r.rerender(view());
    await finish('data:image/jpeg;base64,second');
    expect(shownSrc()).toBe('data:image/jpeg;base64,second');
    await finish('data:image/jpeg;base64,first');
    expect(shownSrc()).toBe('data:image/jpeg;base64,second');
  });

  it('keeps the image on show when the source comes back to it before another load ends', async () => {
    const r = render(view());
    await finish('data:image/jpeg;base64,first');
    hook.processedImageUrl = 'data:image/jpeg;base64,other';
    r.rerender(view());
    hook.processedImageUrl = 'data:image/jpeg;base64,first';
    r.rerender(view());
    await finish('data:image/jpeg;base64,other');
    expect(shownSrc()).toBe('data:image/jpeg;base64,first');
  });

  it('loads each source once', async () => {
    const r = render(view());
    r.rerender(view());
    await finish('data:image/jpeg;base64,first');
    r.rerender(view());
    expect(HeldImage.made.map((i) => i.src)).toEqual(['data:image/jpeg;base64,first']);
  });

  it.each([
    [false, true],
    [true, false],
  ])('"r" with the hook processing %s opens the reset confirmation: %s', async (processing, opens) => {
    hook.isProcessing = processing;
    render(view());
    await finish('data:image/jpeg;base64,first');
    fireEvent.keyDown(window, { key: 'r' });
    expect(screen.queryByText('Reset Photo', { selector: 'h3' }) !== null).toBe(opens);
  });
});

describe('CanvasArea frame and placement', () => {
  const stageShape = () => {
    const el = screen.getByTestId('konva-stage');
    return +el.dataset.width! > +el.dataset.height! ? 'landscape' : 'portrait';
  };
  const at = (over: Partial<CanvasAreaProps>) => (
    <ToastProvider>
      <CanvasArea {...props} selectedMatWidth={0} {...over} />
    </ToastProvider>
  );

  it.each([
    ['the 8x10 frame turns for a landscape picture', DEFAULT_FRAME_SIZE, 'landscape'],
    ['a landscape frame stays as it is', { ...DEFAULT_FRAME_SIZE, name: '10x8 custom', width_mm: 254, height_mm: 203.2 }, 'landscape'],
    ['a square frame never turns', { ...DEFAULT_FRAME_SIZE, name: '10x10', width_mm: 254, height_mm: 254 }, 'portrait'],
  ])('%s, also when chosen after the picture loaded', async (_, frame, shape) => {
    const onImageLoaded = vi.fn();
    const r = render(at({ onImageLoaded }));
    await finish('data:image/jpeg;base64,first');
    expect(onImageLoaded).toHaveBeenCalledWith({ width: 1500, height: 1000 });
    expect(stageShape()).toBe('landscape');
    r.rerender(at({ selectedFrameSize: frame, originalFrameSize: frame }));
    expect(stageShape()).toBe(shape);
  });

  it('a released drag is handed over as the offset its opening allows, in millimetres', async () => {
    const onPhotoMoved = vi.fn();
    render(at({ onPhotoMoved }));
    await finish('data:image/jpeg;base64,first');
    const node = screen.getByTestId('photo-node');
    const drag = (x: number, y: number) =>
      act(() => endDrag(stage, { x: () => x, y: () => y, position: () => {}, getLayer: () => null }));
    const x0 = +node.dataset.x!;
    await drag(x0 + 1e6, 40);
    // The landscape photo overhangs the turned 254 mm frame by 25.4 mm a side and fills its height.
    const [offset] = onPhotoMoved.mock.calls.at(-1)!;
    expect(offset.x).toBeCloseTo(25.4, 6);
    expect(offset.y).toBe(0);
  });
});
