import { afterEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_KEYS, SettingsStorage } from './settingsStorage';

const frame = { name: '8×10"', width_inches: 8, height_inches: 10, width_mm: 203.2, height_mm: 254, description: 'Large portrait' };

describe('SettingsStorage', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['frame size', STORAGE_KEYS.FRAME_SIZE, 'photo_print_frame_size', () => SettingsStorage.saveFrameSize(frame), () => SettingsStorage.getFrameSize(), frame],
    ['mat board', STORAGE_KEYS.MAT_BOARD, 'photo_print_mat_board', () => SettingsStorage.saveMatBoard({ name: 'White' }), () => SettingsStorage.getMatBoard(), { name: 'White' }],
    ['mat width 0', STORAGE_KEYS.MAT_WIDTH, 'photo_print_mat_width', () => SettingsStorage.saveMatWidth(0), () => SettingsStorage.getMatWidth(), 0],
    ['print settings', STORAGE_KEYS.PRINT_SETTINGS, 'photo_print_settings', () => SettingsStorage.savePrintSettings({ printer_name: 'P' }), () => SettingsStorage.getPrintSettings(), { printer_name: 'P' }],
  ])('%s: stored as JSON under its key and read back', (_, key, literal, save, get, value) => {
    expect(key).toBe(literal);
    expect(get()).toBeNull();
    save();
    expect(localStorage.getItem(literal)).toBe(JSON.stringify(value));
    expect(get()).toEqual(value);
  });

  it('a stored "None" mat board reads back as nothing', () => {
    SettingsStorage.saveMatBoard(null);
    expect(localStorage.getItem('photo_print_mat_board')).toBe('null');
    expect(SettingsStorage.getMatBoard()).toBeNull();
  });

  it('print settings keep neither the adjustments nor the photo area, nor unset fields', () => {
    SettingsStorage.savePrintSettings({
      printer_name: 'P',
      brightness: 10,
      contrast: 5,
      saturation: -3,
      photo_width_mm: 100,
      photo_height_mm: 150,
      printer_icc_path: undefined,
      printer_dpi_x: undefined,
    });
    expect(JSON.parse(localStorage.getItem('photo_print_settings')!)).toEqual({ printer_name: 'P' });
  });

  it('malformed JSON reads back as nothing with the get warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('photo_print_mat_width', '{oops');
    expect(SettingsStorage.getMatWidth()).toBeNull();
    expect(warn).toHaveBeenCalledWith('Failed to get mat width from localStorage:', expect.any(SyntaxError));
  });

  it('an unexpected type is returned unchanged', () => {
    localStorage.setItem('photo_print_frame_size', '42');
    expect(SettingsStorage.getFrameSize()).toBe(42);
  });

  it('a failed write is logged and does not throw', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => SettingsStorage.saveFrameSize(frame)).not.toThrow();
    expect(warn).toHaveBeenCalledWith('Failed to save frame size to localStorage:', expect.any(Error));
  });
});
