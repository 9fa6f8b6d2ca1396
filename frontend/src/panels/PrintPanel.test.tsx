import { useEffect, useState } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { defaultPrintSettings, type PrintSettings, type PrintSettingsChange } from '../model/print';
import { PrintPanel } from './PrintPanel';

let bridge: FakeBridge;
const seen: { settings: PrintSettings } = { settings: defaultPrintSettings };

function Harness({ initial }: { initial: PrintSettings }) {
  const [settings, setSettings] = useState(initial);
  useEffect(() => {
    seen.settings = settings;
  });
  const onSettingsChange = (change: PrintSettingsChange) =>
    setSettings((current) => ('printer_name' in change && 'paper_width_mm' in change ? (change as PrintSettings) : { ...current, ...change }));
  return (
    <PrintPanel
      printers={[]}
      printSettings={settings}
      onSettingsChange={onSettingsChange}
      selectedPhoto={null}
      onPrintClick={() => {}}
      onRefreshPrinters={() => {}}
    />
  );
}

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) => fireEvent.change(field(placeholder), { target: { value } });
const paperShown = () => screen.getAllByRole('button', { expanded: false })[1].textContent;

beforeEach(() => {
  bridge = installFakeBridge();
});

describe('custom paper', () => {
  it('takes whole millimetres only and finds a preset the sides match', () => {
    render(<Harness initial={{ ...defaultPrintSettings, paper_width_mm: 300, paper_height_mm: 400 }} />);
    expect(paperShown()).toContain('Custom');
    expect([field('Enter width').value, field('Enter height').value]).toEqual(['300', '400']);

    type('Enter width', '125');
    expect(field('Enter width').value).toBe('125');
    expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm]).toEqual([125, 400]);

    for (const refused of ['12.5', '76.2', '1e3', '0', '1001', '-5']) {
      type('Enter width', refused);
      expect(field('Enter width').value).toBe('125');
      expect(seen.settings.paper_width_mm).toBe(125);
    }

    // Text that does not read as a number yet ("1e", "-") takes nothing and hides nothing;
    // the whole entry is then judged and refused.
    const width = field('Enter width');
    Object.defineProperty(width, 'validity', { value: { badInput: true }, configurable: true });
    type('Enter width', '');
    expect(seen.settings.paper_width_mm).toBe(125);
    expect(screen.queryByPlaceholderText('Enter width')).toBe(width);
    delete (width as { validity?: unknown }).validity;
    type('Enter width', '1e3');
    expect(field('Enter width').value).toBe('125');
    expect(seen.settings.paper_width_mm).toBe(125);

    type('Enter width', '508');
    type('Enter height', '762');
    expect(paperShown()).toContain('20\u00d730"');
    expect(screen.queryByPlaceholderText('Enter width')).toBeNull();
  });

  it('emptying a side hides the fields; choosing Custom again restores the other side', () => {
    render(<Harness initial={{ ...defaultPrintSettings, paper_width_mm: 300, paper_height_mm: 400 }} />);
    type('Enter height', '');
    expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm]).toEqual([300, 0]);
    expect(screen.queryByPlaceholderText('Enter width')).toBeNull();
    expect(paperShown()).toContain('Select Paper Size');
    fireEvent.click(screen.getAllByRole('button', { expanded: false })[1]);
    fireEvent.mouseDown(screen.getByText('Custom'));
    expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm]).toEqual([300, 0]);
    expect([field('Enter width').value, field('Enter height').value]).toEqual(['300', '']);
  });

  it("steps a preset's sides taken into Custom to whole millimetres, then by one", () => {
    render(<Harness initial={{ ...defaultPrintSettings, paper_width_mm: 63.5, paper_height_mm: 88.9 }} />);
    expect(paperShown()).toContain('Wallet');
    fireEvent.click(screen.getAllByRole('button', { expanded: false })[1]);
    fireEvent.mouseDown(screen.getByText('Custom'));
    expect([field('Enter width').value, field('Enter height').value]).toEqual(['63.5', '88.9']);
    const press = (placeholder: string, name: 'Increase' | 'Decrease') => fireEvent.click(within(field(placeholder).parentElement!).getByLabelText(name));
    const steps: [string, 'Increase' | 'Decrease', number, number][] = [
      ['Enter width', 'Increase', 64, 88.9],
      ['Enter height', 'Decrease', 64, 88],
      ['Enter width', 'Increase', 65, 88],
      ['Enter height', 'Decrease', 65, 87],
    ];
    for (const [placeholder, name, width, height] of steps) {
      press(placeholder, name);
      expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm]).toEqual([width, height]);
      expect([field('Enter width').value, field('Enter height').value]).toEqual([String(width), String(height)]);
    }
  });
});

describe('orientation and presets', () => {
  it('a preset chosen in Landscape keeps Landscape; pressing Landscape turns the sides', () => {
    render(<Harness initial={{ ...defaultPrintSettings, orientation: 'Landscape', paper_width_mm: 279.4, paper_height_mm: 215.9 }} />);
    expect(paperShown()).toContain('(Letter)');
    fireEvent.click(screen.getAllByRole('button', { expanded: false })[1]);
    fireEvent.mouseDown(screen.getByText('4\u00d76"'));
    expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm, seen.settings.orientation]).toEqual([101.6, 152.4, 'Landscape']);
    fireEvent.click(screen.getByText('Landscape'));
    expect([seen.settings.paper_width_mm, seen.settings.paper_height_mm]).toEqual([152.4, 101.6]);
    expect(paperShown()).toContain('4\u00d76"');
  });
});

describe('advanced', () => {
  it('the ICC switch follows the path; off removes it; the slider shows the compensation', async () => {
    bridge.on('select_icc_file', '/profiles/paper.icc');
    render(<Harness initial={{ ...defaultPrintSettings, printer_icc_path: '/old.icc' }} />);
    fireEvent.click(screen.getByText('Advanced'));
    const toggle = screen.getByRole('checkbox') as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    expect(screen.getByText('15%')).toBeTruthy();

    type('Enter ICC profile path', '');
    expect('printer_icc_path' in seen.settings).toBe(false);
    expect(toggle.checked).toBe(false);

    fireEvent.click(toggle);
    expect(toggle.checked).toBe(true);
    expect('printer_icc_path' in seen.settings).toBe(false);
    await act(async () => fireEvent.click(screen.getByLabelText('Browse and select ICC profile file')));
    expect(seen.settings.printer_icc_path).toBe('/profiles/paper.icc');

    fireEvent.click(toggle);
    expect('printer_icc_path' in seen.settings).toBe(false);

    fireEvent.change(screen.getByLabelText('Brightness Compensation'), { target: { value: '35' } });
    expect(seen.settings.print_brightness_compensation).toBe(35);
  });

  it('a profile chosen in the file dialog keeps what changed while the dialog was open', async () => {
    bridge.defer('select_icc_file').on('get_printer_dpi_cross_platform', [600, 1200]);
    render(<Harness initial={{ ...defaultPrintSettings, printer_name: 'Dialog open printer' }} />);
    fireEvent.click(screen.getByText('Advanced'));
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByLabelText('Browse and select ICC profile file'));
    await waitFor(() => expect(seen.settings.printer_dpi_x).toBe(600));
    await act(async () => bridge.pending('select_icc_file')[0].resolve('/profiles/paper.icc'));
    expect(seen.settings).toMatchObject({ printer_icc_path: '/profiles/paper.icc', printer_dpi_x: 600, printer_dpi_y: 1200 });
  });
});
