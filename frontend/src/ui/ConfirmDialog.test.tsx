import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { ConfirmDialog } from './ConfirmDialog';

function open(props: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  const view = render(<ConfirmDialog isOpen title="Remove Photo" message="Sure?" onConfirm={onConfirm} onCancel={onCancel} {...props} />);
  return { onConfirm, onCancel, view };
}

describe('ConfirmDialog', () => {
  it.each([
    ['backdrop', () => fireEvent.click(screen.getByTestId('confirm-backdrop'))],
    ['close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('%s calls onCancel once and the dialog stays open', (_, act) => {
    const { onConfirm, onCancel } = open();
    act();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.getByText('Sure?')).toBeTruthy();
  });

  it('only the confirm button confirms; defaults are yellow "Confirm" and "Cancel"', () => {
    const { onConfirm, onCancel } = open();
    const confirm = screen.getByRole('button', { name: 'Confirm' });
    expect(confirm.className).toContain('bg-yellow-500');
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('danger uses red and the given texts', () => {
    open({ type: 'danger', confirmText: 'Remove', cancelText: 'Keep' });
    expect(screen.getByRole('button', { name: 'Remove' }).className).toContain('bg-red-500 hover:bg-red-600 text-white');
    expect(screen.getByRole('button', { name: 'Keep' })).toBeTruthy();
  });

  it('closed, it shows nothing and ignores Escape', () => {
    const { onCancel, view } = open({ isOpen: false });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
    expect(view.container.innerHTML).toBe('');
  });
});
