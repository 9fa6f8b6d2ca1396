// Image loading of the canvas: only the newest load is ever shown, whatever order
// the loads finish in; the reset key is off while the hook is busy.
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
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

// The stage as plain elements: the photo node names the image it shows.
vi.mock('react-konva', () => {
  const Box = ({ children }: { children?: ReactNode }) => <div>{children}</div>;
  return {
    Stage: Box,
    Layer: Box,
    Group: Box,
    Rect: () => null,
    Line: () => null,
    Image: ({ image }: { image: { src: string } }) => <div data-testid="photo-node" data-src={image.src} />,
  };
});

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
  savedViewport: null,
  onImageAdjustmentsChange: () => {},
  onImageCrop: () => {},
  onImageReset: async () => {},
  onCanvasResetComplete: () => {},
  onViewportComputed: () => {},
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

describe('CanvasArea viewport report', () => {
  const printPreview = { ...DEFAULT_FRAME_SIZE, name: 'Print Preview', width_mm: 215.9, height_mm: 279.4 };
  // The report goes out on a timer after the layout: settling runs every timer due.
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const settle = () => act(async () => void (await vi.runAllTimersAsync()));

  it('a mat change reported late still arrives when the print view takes over at once', async () => {
    const reports: number[][] = [];
    const onViewportComputed = (v: { innerWidth_mm: number; innerHeight_mm: number }) =>
      reports.push([v.innerWidth_mm, v.innerHeight_mm]);
    const at = (over: Partial<CanvasAreaProps>) => (
      <ToastProvider>
        <CanvasArea {...props} selectedMatWidth={0} onViewportComputed={onViewportComputed} {...over} />
      </ToastProvider>
    );
    const r = render(at({}));
    await finish('data:image/jpeg;base64,first');
    await settle();
    // A landscape photo turns the 8x10 frame: the whole frame is the window.
    expect(reports.at(-1)?.map((n) => +n.toFixed(1))).toEqual([254, 203.2]);
    r.rerender(at({ selectedMatWidth: 0.75 }));
    r.rerender(at({ selectedFrameSize: printPreview, selectedMatBoard: null, selectedMatWidth: null }));
    await settle();
    expect(reports.at(-1)?.map((n) => +n.toFixed(1))).toEqual([215.9, 165.1]);
  });

  it('a frame size chosen after the photo loaded is turned by its own shape, not the previous one', async () => {
    const reports: number[][] = [];
    const onViewportComputed = (v: { innerWidth_mm: number; innerHeight_mm: number }) =>
      reports.push([v.innerWidth_mm, v.innerHeight_mm]);
    const at = (over: Partial<CanvasAreaProps>) => (
      <ToastProvider>
        <CanvasArea {...props} selectedMatWidth={0} onViewportComputed={onViewportComputed} {...over} />
      </ToastProvider>
    );
    const r = render(at({}));
    await finish('data:image/jpeg;base64,first');
    await settle();
    expect(reports.at(-1)?.map((n) => +n.toFixed(1))).toEqual([254, 203.2]);
    // A landscape frame size for the landscape photo: shown as it is, not turned upright.
    r.rerender(at({ selectedFrameSize: { ...DEFAULT_FRAME_SIZE, name: '10x8 custom', width_mm: 254, height_mm: 203.2 } }));
    await settle();
    expect(reports.at(-1)?.map((n) => +n.toFixed(1))).toEqual([254, 203.2]);
  });
});
