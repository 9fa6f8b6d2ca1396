import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, configure, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';
import { toPhotoItem } from '../library/photoStore';
import { ToastProvider } from '../ui/Toast';
import { useHomeState } from './useHomeState';
import { DEFAULT_MAT_BOARD } from '../model/frame';
import type { CanvasViewport } from '../model/photoArea';
import { defaultPrintSettings } from '../model/print';
import type { PrintAction } from './printAction';

// Slow machines under load: answers may take a while to show.
configure({ asyncUtilTimeout: 10_000 });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('get_all_photos', { photos: [] });
});
afterEach(cleanup);

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;
const stored = () => JSON.parse(localStorage.getItem('photo_print_settings') ?? 'null');

describe('home page state', () => {
  it('a slow selection of A never replaces the later selection of B', async () => {
    bridge.defer('read_file_as_base64');
    const { result } = renderHook(() => useHomeState(), { wrapper });
    const a = toPhotoItem(photo('A'));
    const b = { ...toPhotoItem(photo('B')), dataUrl: 'data:image/jpeg;base64,Qg==' };
    let first!: Promise<void>;
    act(() => {
      first = result.current.onSelectPhoto(a);
    });
    await act(() => result.current.onSelectPhoto(b));
    expect(result.current.selectedPhoto?.id).toBe('B');
    await act(async () => {
      bridge.pending('read_file_as_base64')[0].resolve('QQ==');
      await first;
    });
    expect(result.current.selectedPhoto?.id).toBe('B');
  });

  it('a confirmed reset wins over a selection of the same photo that starts while it waits for its preview', async () => {
    const { result } = renderHook(() => useHomeState(), { wrapper });
    const a = { ...toPhotoItem(photo('A')), dataUrl: 'data:image/jpeg;base64,QQ==' };
    await act(() => result.current.onSelectPhoto(a));
    act(() => result.current.onImageAdjustmentsChange({ brightness: 30, contrast: 0, saturation: 0 }));
    bridge.defer('get_large_thumbnail').on('read_file_as_base64', '/9j/4A==');
    let reset!: Promise<void>;
    act(() => {
      reset = result.current.onImageReset();
    });
    // The library hands the same photo over again (its large preview arrived, or its card was clicked).
    await act(() => result.current.onSelectPhoto({ ...a, dataUrl: 'data:image/jpeg;base64,TEFSR0U=' }));
    await act(async () => {
      bridge.pending('get_large_thumbnail')[0].resolve('/lib/photos/large_thum_A.jpg');
      await reset;
    });
    expect(result.current.selectedPhoto?.operationState?.adjustments).toEqual({ brightness: 0, contrast: 0, saturation: 0 });
    expect(result.current.selectedPhoto?.dataUrl).toBe('data:image/jpeg;base64,/9j/4A==');
    expect(result.current.printSettings.brightness).toBe(0);
    expect(result.current.shouldResetCanvas).toBe(true);
    // Once the reset is done, selections of the photo are taken again.
    await act(() => result.current.onSelectPhoto({ ...a, dataUrl: 'data:image/jpeg;base64,TEFSR0U=' }));
    expect(result.current.selectedPhoto?.dataUrl).toBe('data:image/jpeg;base64,TEFSR0U=');
  });

  it('first start: defaults, the default printer chosen, settings stored without photo fields', async () => {
    bridge.on('get_printers_cross_platform', [
      { name: 'Office', status: 'Ready', is_default: false },
      { name: 'Photo', status: 'Ready', is_default: true },
    ]);
    const { result } = renderHook(() => useHomeState(), { wrapper });
    await waitFor(() => expect(result.current.printSettings.printer_name).toBe('Photo'));
    expect(result.current.selectedFrameSize.name).toBe('8\u00d710"');
    expect(result.current.selectedMatBoard).toEqual(DEFAULT_MAT_BOARD);
    expect(result.current.selectedMatWidth).toBe(0);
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
    const { result } = renderHook(() => useHomeState(), { wrapper });
    await waitFor(() => expect(result.current.printers).toHaveLength(1));
    expect(result.current.printSettings).toMatchObject({ printer_name: 'Gone', orientation: 'Landscape', dpi: 300 });
    expect(result.current.selectedMatBoard?.name).toBe('Cream');
    expect(result.current.selectedMatWidth).toBe(0);
    expect(result.current.selectedFrameSize.name).toBe('8\u00d710"');
  });

  it('mat choice sets border_mm; viewport reports within 0.1 mm change nothing', async () => {
    const { result } = renderHook(() => useHomeState(), { wrapper });
    expect(result.current.printSettings.border_mm).toBe(25.4);
    act(() => result.current.onMatBoardChange(null, 1.5));
    expect(result.current.printSettings.border_mm).toBeCloseTo(38.1);
    expect(localStorage.getItem('photo_print_mat_board')).toBe('null');
    const v: CanvasViewport = { innerX_mm: 10, innerY_mm: 10, innerWidth_mm: 100, innerHeight_mm: 150, imageScale: 0.5, offsetX_mm: 0, offsetY_mm: 0 };
    act(() => result.current.onViewportComputed(v));
    const kept = result.current.savedViewport;
    act(() => result.current.onViewportComputed({ ...v, innerX_mm: 10.05, innerWidth_mm: 100.05, offsetY_mm: 0.05, imageScale: 0.50005 }));
    expect(result.current.savedViewport).toBe(kept);
    expect(result.current.printSettings).toMatchObject({ photo_width_mm: 100, photo_height_mm: 150 });
    act(() => result.current.onViewportComputed({ ...v, offsetX_mm: 0.2 }));
    expect(result.current.savedViewport?.offsetX_mm).toBe(0.2);
  });

  it('print settings change: a partial record merges, a whole record replaces (optional fields included)', () => {
    const { result } = renderHook(() => useHomeState(), { wrapper });
    act(() => result.current.onPrintSettingsChange({ printer_dpi_x: 600, printer_dpi_y: 600, printer_icc_path: '/p.icc' }));
    expect(result.current.printSettings).toMatchObject({ printer_dpi_x: 600, printer_icc_path: '/p.icc', dpi: 300 });
    act(() => result.current.onPrintSettingsChange({ ...defaultPrintSettings, orientation: 'Landscape' }));
    expect(result.current.printSettings.printer_icc_path).toBeUndefined();
    expect(result.current.printSettings.orientation).toBe('Landscape');
  });

  describe('the print never uses a viewport of another geometry or photo', () => {
    // The whole 8x10 frame as the window (no mat), photo moved 12 mm to the right.
    const whole: CanvasViewport = { innerX_mm: 0, innerY_mm: 0, innerWidth_mm: 203.2, innerHeight_mm: 254, imageScale: 0.2, offsetX_mm: 12, offsetY_mm: 0 };
    const start = () => {
      const printAction = vi.fn<PrintAction>(async () => {});
      const hook = renderHook(() => useHomeState({ printAction }), { wrapper });
      act(() => hook.result.current.onPrintSettingsChange({ printer_name: 'PDF' }));
      return { ...hook, printAction };
    };
    const sent = (printAction: ReturnType<typeof start>['printAction']) => printAction.mock.calls.at(-1)![0];

    it('a mat chosen after the last report: the area is the new opening, the old placement is not used', async () => {
      const { result, printAction } = start();
      await act(() => result.current.onSelectPhoto({ ...toPhotoItem(photo('A')), dataUrl: 'data:image/jpeg;base64,QQ==' }));
      act(() => result.current.onViewportComputed(whole));
      act(() => result.current.onMatBoardChange(DEFAULT_MAT_BOARD, 0.75));
      act(() => result.current.setActivePanel('print'));
      expect(result.current.printSettings.photo_width_mm).toBeCloseTo(165.1);
      expect(result.current.printSettings.photo_height_mm).toBeCloseTo(215.9);
      act(() => result.current.onPrintClick());
      expect(sent(printAction).viewport).toBeNull();
      expect(sent(printAction).printSettings.photo_width_mm).toBeCloseTo(165.1);
      // The canvas's report for the new opening, turned for a landscape photo, is used again.
      const turned = { ...whole, innerX_mm: 19.05, innerY_mm: 19.05, innerWidth_mm: 215.9, innerHeight_mm: 165.1 };
      act(() => result.current.onViewportComputed(turned));
      expect(result.current.printSettings.photo_width_mm).toBeCloseTo(215.9);
      act(() => result.current.onPrintClick());
      expect(sent(printAction).viewport).toEqual(turned);
    });

    it("another photo never prints with the previous photo's placement", async () => {
      const { result, printAction } = start();
      await act(() => result.current.onSelectPhoto({ ...toPhotoItem(photo('A')), dataUrl: 'data:image/jpeg;base64,QQ==' }));
      act(() => result.current.onViewportComputed(whole));
      act(() => result.current.onPrintClick());
      expect(sent(printAction).viewport).toEqual(whole);
      await act(() => result.current.onSelectPhoto({ ...toPhotoItem(photo('B')), dataUrl: 'data:image/jpeg;base64,Qg==' }));
      act(() => result.current.onPrintClick());
      expect(sent(printAction).selectedPhoto?.id).toBe('B');
      expect(sent(printAction).viewport).toBeNull();
    });
  });
});
