import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronUp, FolderOpen, HelpCircle, Printer, RefreshCw, Settings } from 'lucide-react';
import type { PhotoItem } from '../model/photo';
import { orientPaper, type Orientation, type PrinterInfo, type PrintSettings, type PrintSettingsChange } from '../model/print';
import { invoke } from '../shell';
import { cn } from '../ui/cn';
import { Input } from '../ui/Input';
import { Select } from '../ui/Select';
import { Tooltip } from '../ui/Tooltip';
import { startResolutionQuery } from './printerResolution';
import {
  CUSTOM_PAPER,
  customPaperChoice,
  customSideEntry,
  fieldNumber,
  PAPER_PRESETS,
  paperSelectionFor,
  printButtonState,
  printerOptions,
} from './printRules';

export interface PrintPanelProps {
  printers: PrinterInfo[];
  printSettings: PrintSettings;
  onSettingsChange: (change: PrintSettingsChange) => void;
  selectedPhoto: PhotoItem | null;
  onPrintClick: () => void;
  isPrinting?: boolean;
  onOrientationChange?: (orientation: Orientation) => void;
  onRefreshPrinters: () => void;
}

export function ToggleSwitch({ checked, onChange, label }: { checked: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <label className="flex cursor-pointer items-center justify-between">
      <span className="text-sm font-medium text-gray-700">{label}</span>
      <input type="checkbox" className="sr-only" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span
        aria-hidden="true"
        className={cn('relative h-6 w-10 flex-shrink-0 rounded-full transition-colors duration-200', checked ? 'bg-theme-blue' : 'bg-gray-300')}
      >
        <span
          className={cn(
            'absolute left-0.5 top-1/2 h-5 w-5 -translate-y-1/2 rounded-full bg-white shadow transition-transform duration-200',
            checked ? 'translate-x-4' : 'translate-x-0',
          )}
        />
      </span>
    </label>
  );
}

const Label = ({ children }: { children: React.ReactNode }) => (
  <label className="mb-2 block text-sm font-medium text-theme-text">{children}</label>
);

const choiceButton = (selected: boolean) =>
  cn(
    'flex-1 rounded-lg border px-3 py-2 text-sm transition-colors',
    selected ? 'border-theme-blue bg-blue-50 text-theme-blue' : 'border-theme-button bg-white hover:bg-theme-gray',
  );

const COMPENSATION_HELP = (
  <div className="space-y-1 text-left">
    <div>
      <b>0%</b> — Prints match screen preview
    </div>
    <div>
      <b>10-20%</b> — Increase if prints appear dark
    </div>
    <div>
      <b>Up to 50%</b> — For very dark photos
    </div>
  </div>
);

// The Print page: printer, paper, orientation, the Print button and the advanced settings.
export function PrintPanel({
  printers,
  printSettings,
  onSettingsChange,
  selectedPhoto,
  onPrintClick,
  isPrinting = false,
  onOrientationChange,
  onRefreshPrinters,
}: PrintPanelProps) {
  const settings = printSettings;
  const paperW = settings.paper_width_mm;
  const paperH = settings.paper_height_mm;

  // The paper name follows the sides: derived at mount and whenever either side changes.
  const [paper, setPaper] = useState(() => {
    const s = paperSelectionFor(paperW, paperH);
    return { name: s.name, width: s.customWidth ?? '', height: s.customHeight ?? '', forW: paperW, forH: paperH };
  });
  if (paper.forW !== paperW || paper.forH !== paperH) {
    const s = paperSelectionFor(paperW, paperH);
    setPaper({
      name: s.name,
      width: s.customWidth ?? paper.width,
      height: s.customHeight ?? paper.height,
      forW: paperW,
      forH: paperH,
    });
  }

  const hasIcc = !!settings.printer_icc_path;
  const [iccSwitch, setIccSwitch] = useState(hasIcc);
  const [iccWasSet, setIccWasSet] = useState(hasIcc);
  if (iccWasSet !== hasIcc) {
    setIccWasSet(hasIcc);
    setIccSwitch(hasIcc);
  }
  const [advancedOpen, setAdvancedOpen] = useState(false);

  const change = (next: PrintSettings) => onSettingsChange(next);
  const setPaperSize = (width: number, height: number) => change({ ...settings, paper_width_mm: width, paper_height_mm: height });

  // The printer's resolution: 150 ms after each printer change and at mount.
  const onChangeRef = useRef(onSettingsChange);
  useEffect(() => {
    onChangeRef.current = onSettingsChange;
  });
  const printerName = settings.printer_name;
  useEffect(
    () => startResolutionQuery(printerName, (x, y) => onChangeRef.current({ printer_dpi_x: x, printer_dpi_y: y })),
    [printerName],
  );

  // Sides whose field holds text that does not read as a number yet (see typeCustomSide).
  const [unread, setUnread] = useState({ width: false, height: false });

  const choosePaper = (name: string) => {
    setUnread({ width: false, height: false });
    if (name === CUSTOM_PAPER) {
      const choice = customPaperChoice(paper.width, paper.height, settings);
      setPaper((p) => ({
        ...p,
        name,
        ...(choice.fillFields ? { width: String(choice.width), height: String(choice.height) } : {}),
      }));
      setPaperSize(choice.width, choice.height);
      return;
    }
    const preset = PAPER_PRESETS.find((p) => p.name === name);
    setPaper((p) => ({ ...p, name }));
    if (preset) setPaperSize(preset.width_mm, preset.height_mm);
  };

  // Text that does not read as a number yet ("1e", "-") stays as typed and nothing is taken;
  // the entry is judged once the text reads as a number.
  const typeCustomSide = (side: 'width' | 'height', reported: string, unreadable = false) => {
    if (unread[side] !== unreadable) setUnread((u) => ({ ...u, [side]: unreadable }));
    if (unreadable) return;
    const entry = customSideEntry(reported);
    if (entry.kind === 'refused') return;
    const text = entry.kind === 'empty' ? '' : String(entry.value);
    const value = entry.kind === 'empty' ? 0 : entry.value;
    setPaper((p) => ({ ...p, [side]: text }));
    const other = fieldNumber(side === 'width' ? paper.height : paper.width);
    if (side === 'width') setPaperSize(value, other);
    else setPaperSize(other, value);
  };

  const orient = (orientation: Orientation) => {
    change({ ...settings, ...orientPaper(settings, orientation) });
    onOrientationChange?.(orientation);
  };

  const setIccPath = (path: string) => {
    if (path) {
      change({ ...settings, printer_icc_path: path });
      return;
    }
    const rest: PrintSettings = { ...settings };
    delete rest.printer_icc_path;
    change(rest);
  };

  const toggleIcc = (on: boolean) => {
    setIccSwitch(on);
    if (!on && settings.printer_icc_path !== undefined) setIccPath('');
  };

  // The dialog's answer changes only the path, in the settings as they are when it arrives
  // (the resolution answer may have come in while the dialog was open).
  const browseIcc = () => {
    invoke<string | null>('select_icc_file').then(
      (path) => {
        if (typeof path === 'string' && path !== '') onChangeRef.current({ printer_icc_path: path });
      },
      () => {},
    );
  };

  const button = printButtonState(selectedPhoto, printerName, isPrinting);
  const compensation = settings.print_brightness_compensation ?? 0;

  return (
    <div className="left-panel-scrollbar h-full space-y-5 overflow-y-auto p-3" data-panel="print">
      <section>
        <Label>Printer</Label>
        <Select
          options={printerOptions(printers)}
          value={printerName}
          placeholder="Select Printer"
          onChange={(name) => change({ ...settings, printer_name: name })}
        />
        <div className="mt-2 flex gap-2">
          <Tooltip content="Refresh printer list" position="bottom" className="flex-1">
            <button
              type="button"
              onClick={onRefreshPrinters}
              className="flex w-full items-center justify-center gap-1 rounded-lg border border-theme-button bg-white px-2 py-1.5 text-sm hover:bg-theme-gray"
            >
              <RefreshCw size={14} />
              Refresh
            </button>
          </Tooltip>
          <Tooltip content={printerName ? 'Open printer preferences' : 'Select a printer first'} position="bottom" className="flex-1">
            <button
              type="button"
              disabled={!printerName}
              onClick={() => void invoke('open_printer_settings', { printerName }).catch(() => {})}
              className="flex w-full items-center justify-center gap-1 rounded-lg border border-theme-button bg-white px-2 py-1.5 text-sm hover:bg-theme-gray disabled:cursor-not-allowed disabled:opacity-50"
            >
              <Settings size={14} />
              Preferences
            </button>
          </Tooltip>
        </div>
      </section>

      <section>
        <Label>Paper Size</Label>
        <Select
          options={PAPER_PRESETS.map((p) => ({ value: p.name, label: p.name, description: p.description }))}
          value={paper.name}
          placeholder="Select Paper Size"
          height="auto"
          onChange={choosePaper}
        />
        {paper.name === CUSTOM_PAPER && (
          <div className="mt-2 flex gap-2">
            <label className="block max-w-[100px] flex-1">
              <span className="mb-1 block text-xs text-gray-600">Width (mm)</span>
              <Input
                type="number"
                step={1}
                min={50}
                max={1000}
                placeholder="Enter width"
                snapToStep
                value={unread.width ? '' : paper.width}
                onChange={(e) => typeCustomSide('width', e.target.value, e.target.validity?.badInput === true)}
                className="h-9 w-full px-2 text-sm"
              />
            </label>
            <label className="block max-w-[100px] flex-1">
              <span className="mb-1 block text-xs text-gray-600">Height (mm)</span>
              <Input
                type="number"
                step={1}
                min={50}
                max={1000}
                placeholder="Enter height"
                snapToStep
                value={unread.height ? '' : paper.height}
                onChange={(e) => typeCustomSide('height', e.target.value, e.target.validity?.badInput === true)}
                className="h-9 w-full px-2 text-sm"
              />
            </label>
          </div>
        )}
      </section>

      <section>
        <Label>
          Paper Orientation <span className="text-xs font-normal text-gray-500">(Manual setting)</span>
        </Label>
        <div className="flex gap-2">
          {(['Portrait', 'Landscape'] as const).map((o) => (
            <button key={o} type="button" aria-pressed={settings.orientation === o} className={choiceButton(settings.orientation === o)} onClick={() => orient(o)}>
              {o}
            </button>
          ))}
        </div>
      </section>

      <section>
        <Tooltip content={button.tooltip} position="top" className="w-full">
          <button
            type="button"
            disabled={!button.enabled}
            onClick={onPrintClick}
            className={cn(
              'flex w-full items-center justify-center gap-2 rounded-lg px-4 py-3 font-medium transition-all',
              button.enabled
                ? 'bg-theme-blue text-white shadow-lg hover:bg-blue-600 hover:shadow-xl active:scale-95'
                : 'cursor-not-allowed bg-gray-300 text-gray-500',
            )}
          >
            {isPrinting ? (
              <>
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
                Printing...
              </>
            ) : (
              <>
                <Printer size={18} />
                Print
              </>
            )}
          </button>
        </Tooltip>
        <button
          type="button"
          onClick={() => setAdvancedOpen((o) => !o)}
          className="mx-auto mt-3 flex items-center gap-1 text-xs text-gray-500 hover:text-theme-blue"
        >
          Advanced
          {advancedOpen ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
        </button>
        {advancedOpen && (
          <div className="mt-3 space-y-4 border-t border-theme-border pt-4" data-testid="advanced">
            <ToggleSwitch checked={iccSwitch} onChange={toggleIcc} label="Use Custom ICC Profile" />
            {iccSwitch && (
              <div className="flex gap-2">
                <Input
                  type="text"
                  placeholder="Enter ICC profile path"
                  value={settings.printer_icc_path ?? ''}
                  onChange={(e) => setIccPath(e.target.value)}
                  className="h-9 w-full px-2 text-sm"
                />
                <Tooltip content="Browse and select ICC profile file" position="top">
                  <button
                    type="button"
                    aria-label="Browse and select ICC profile file"
                    onClick={browseIcc}
                    className="flex h-9 w-9 items-center justify-center rounded-lg bg-theme-blue text-white hover:bg-blue-600"
                  >
                    <FolderOpen size={16} />
                  </button>
                </Tooltip>
              </div>
            )}
            <div>
              <div className="mb-2 flex items-center gap-1">
                <span className="text-sm font-medium text-theme-text">Brightness Compensation</span>
                <Tooltip content={COMPENSATION_HELP} position="right" multiline maxWidth={260}>
                  <HelpCircle size={16} className="text-theme-blue" />
                </Tooltip>
              </div>
              <div className="flex items-center gap-3">
                <input
                  type="range"
                  aria-label="Brightness Compensation"
                  min={0}
                  max={50}
                  step={5}
                  value={compensation}
                  onChange={(e) => change({ ...settings, print_brightness_compensation: Math.round(Number(e.target.value)) })}
                  className="flex-1 accent-theme-blue"
                />
                <span className="w-10 text-right text-sm text-gray-700">{compensation}%</span>
              </div>
            </div>
          </div>
        )}
      </section>
    </div>
  );
}
