import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { NavigationRail } from './NavigationRail';
import { TitleBar } from './TitleBar';

describe('TitleBar', () => {
  it.each([
    [false, 'Maximize'],
    [true, 'Restore'],
  ])('maximised %s shows "%s"; the bar is the drag area, the buttons are not', (isMaximized, label) => {
    const actions = { onMinimize: vi.fn(), onToggleMaximize: vi.fn(), onClose: vi.fn() };
    render(<TitleBar title="Korvale" isMaximized={isMaximized} {...actions} />);
    const bar = screen.getByRole('heading', { name: 'Korvale' }).parentElement!;
    expect(bar.hasAttribute('data-korvale-drag-region')).toBe(true);
    expect(bar.className).toContain('window-drag-region');
    fireEvent.click(screen.getByTitle('Minimize'));
    fireEvent.click(screen.getByTitle(label));
    fireEvent.click(screen.getByTitle('Close'));
    expect(screen.getByTitle('Close').parentElement!.className).toContain('window-no-drag');
    expect([actions.onMinimize, actions.onToggleMaximize, actions.onClose].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });
});

describe('NavigationRail', () => {
  it('marks the active panel only; Help and About open their dialogs', () => {
    const props = { onSelectPanel: vi.fn(), onOpenHelp: vi.fn(), onOpenAbout: vi.fn() };
    render(<NavigationRail activePanel="size" {...props} />);
    const active = ['Library', 'Size', 'Print', 'Help', 'About'].filter((l) => screen.getByTitle(l).className.includes('bg-blue-50'));
    expect(active).toEqual(['Size']);
    fireEvent.click(screen.getByTitle('Print'));
    fireEvent.click(screen.getByTitle('Help'));
    fireEvent.click(screen.getByTitle('About'));
    expect(props.onSelectPanel).toHaveBeenCalledWith('print');
    expect(props.onOpenHelp).toHaveBeenCalledTimes(1);
    expect(props.onOpenAbout).toHaveBeenCalledTimes(1);
  });
});
