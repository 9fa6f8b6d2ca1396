import { describe, expect, it, vi } from 'vitest';
import {
  customPaperChoice,
  customSideEntry,
  loadPrintPreview,
  paperSelectionFor,
  printButtonState,
  printerOptions,
} from './printRules';
import type { PhotoItem } from '../model/photo';
import { defaultPrintSettings } from '../model/print';

const LETTER = '8.5\u00d711" (Letter)';

describe('paperSelectionFor', () => {
  it.each([
    [215.9, 279.4, { name: LETTER }],
    [279.4, 215.9, { name: LETTER }],
    [508, 762, { name: '20\u00d730"' }],
    [63.5, 88.9, { name: 'Wallet (2.5\u00d73.5")' }],
    [300, 400, { name: 'Custom', customWidth: '300', customHeight: '400' }],
    [215.9, 0, { name: '' }],
    [0, 0, { name: 'Custom' }], // the Custom preset itself is 0 x 0
  ])('%s x %s', (w, h, expected) => expect(paperSelectionFor(w, h)).toEqual(expected));
});

describe('customSideEntry: whole millimetres from 1 to 1000', () => {
  it.each([
    ['508', { kind: 'value', value: 508 }],
    ['1000', { kind: 'value', value: 1000 }],
    ['1', { kind: 'value', value: 1 }],
    ['12.5', { kind: 'refused' }],
    ['76.2', { kind: 'refused' }],
    ['1e3', { kind: 'refused' }],
    ['-5', { kind: 'refused' }],
    ['0', { kind: 'refused' }],
    ['1001', { kind: 'refused' }],
    ['216.9', { kind: 'refused' }],
    ['abc', { kind: 'refused' }],
    ['', { kind: 'empty' }],
  ])('%j', (text, expected) => expect(customSideEntry(text)).toEqual(expected));
});

describe('customPaperChoice', () => {
  const paper = { paper_width_mm: 215.9, paper_height_mm: 279.4 };
  it.each([
    ['empty fields take the paper and are filled', '', '', { width: 215.9, height: 279.4, fillFields: true }],
    ['fields win', '300', '400', { width: 300, height: 400, fillFields: false }],
    ['an emptied side keeps the current side', '300', '', { width: 300, height: 279.4, fillFields: false }],
  ])('%s', (_, w, h, expected) => expect(customPaperChoice(w, h, paper)).toEqual(expected));
  it('an emptied side that was 0 stays 0', () => {
    expect(customPaperChoice('300', '', { paper_width_mm: 300, paper_height_mm: 0 })).toEqual({ width: 300, height: 0, fillFields: false });
  });
});

describe('printerOptions', () => {
  it('lists every printer after the empty choice; statuses in brackets; unavailable ones disabled', () => {
    const printers = ['Ready', '', 'Paper Jam', 'Offline', 'Error', 'Not Available', 'Paused', 'Printing'].map((status, i) => ({
      name: `P${i}`,
      status,
      is_default: false,
    }));
    expect(printerOptions(printers)).toEqual([
      { value: '', label: 'Select Printer', disabled: false },
      { value: 'P0', label: 'P0', disabled: false },
      { value: 'P1', label: 'P1', disabled: false },
      { value: 'P2', label: 'P2 (Paper Jam)', disabled: false },
      { value: 'P3', label: 'P3 (Offline)', disabled: true },
      { value: 'P4', label: 'P4 (Error)', disabled: true },
      { value: 'P5', label: 'P5 (Not Available)', disabled: true },
      { value: 'P6', label: 'P6 (Paused)', disabled: true },
      { value: 'P7', label: 'P7 (Printing)', disabled: false },
    ]);
    expect(printerOptions([])).toHaveLength(1);
  });
});

describe('printButtonState', () => {
  const photo = { id: 'p' } as PhotoItem;
  it.each([
    [null, 'HP', false, false, 'Please select a photo first'],
    [photo, '', false, false, 'Please select a printer first'],
    [photo, 'HP', true, false, 'Printing in progress...'],
    [photo, 'HP', false, true, 'Print the selected photo'],
  ])('%#', (p, printer, printing, enabled, tooltip) => {
    expect(printButtonState(p, printer, printing)).toEqual({ enabled, tooltip });
  });
});

describe('loadPrintPreview', () => {
  it.each([
    [215.9, 279.4, true, undefined],
    [0, 279.4, false, 'Paper size not set in print settings'],
    [Number.NaN, 279.4, false, 'Paper size not set in print settings'],
    [-10, 279.4, false, 'Invalid paper size dimensions'],
  ])('%s x %s', async (w, h, success, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const settings = { ...defaultPrintSettings, paper_width_mm: w, paper_height_mm: h };
    const answer = await loadPrintPreview({ printSettings: settings, selectedPhoto: null, viewport: null });
    expect(answer.success).toBe(success);
    expect(answer.error).toBe(error);
    expect(answer.frameSize).toMatchObject({ name: 'Print Preview', width_mm: w, height_mm: h });
  });
});
