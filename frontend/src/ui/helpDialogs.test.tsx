import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { AboutDialog } from './AboutDialog';
import { QuickStartGuide } from './QuickStartGuide';

describe('AboutDialog', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the version and the year of the clock; closes only with its button', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2031-01-01T10:00:00Z'));
    const onClose = vi.fn();
    render(<AboutDialog isOpen onClose={onClose} />);
    expect(screen.getByText('Version 1.2.1')).toBeTruthy();
    expect(screen.getByText(/2031/)).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('QuickStartGuide', () => {
  it('closes with Escape', () => {
    const onClose = vi.fn();
    render(<QuickStartGuide isOpen onClose={onClose} />);
    expect(screen.getByText('Learn how to use Korvale effectively')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledWith(false);
  });
});
