import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { clampPanelPosition, Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from './Dialog';

describe('clampPanelPosition', () => {
  const view = { width: 1200, height: 800 };
  it.each([
    [{ x: -50, y: 30 }, { width: 400, height: 300 }, { x: 0, y: 30 }],
    [{ x: 100, y: 100 }, { width: 400, height: 300 }, { x: 100, y: 100 }],
    [{ x: 1000, y: 700 }, { width: 400, height: 300 }, { x: 800, y: 500 }],
    [{ x: 300, y: -20 }, { width: 1300, height: 300 }, { x: 0, y: 0 }],
    [{ x: 50, y: 50 }, { width: 400, height: 900 }, { x: 50, y: 0 }],
  ])('%o with size %o rests at %o', (position, size, expected) => {
    expect(clampPanelPosition(position, size, view)).toEqual(expected);
  });
});

function Harness({ onOpenChange, onClose }: { onOpenChange: (open: boolean) => void; onClose: () => void }) {
  return (
    <Dialog open onOpenChange={onOpenChange}>
      <DialogContent onClose={onClose} width={680} autoHeight>
        <DialogHeader>
          <DialogTitle>Title</DialogTitle>
        </DialogHeader>
        <DialogBody>Body</DialogBody>
      </DialogContent>
    </Dialog>
  );
}

describe('Dialog', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['a click on the dimmed area', () => fireEvent.click(screen.getByTestId('dialog-overlay'))],
  ])('%s asks to close through onOpenChange(false)', (_, act) => {
    const onOpenChange = vi.fn();
    render(<Harness onOpenChange={onOpenChange} onClose={vi.fn()} />);
    act();
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('Escape goes on to the page after the dialog has asked to close (a confirmation stops it)', () => {
    const onOpenChange = vi.fn();
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(<Harness onOpenChange={onOpenChange} onClose={vi.fn()} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    window.removeEventListener('keydown', outer);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(outer).toHaveBeenCalledTimes(1);
  });

  it('the close button never starts a drag and calls onClose', () => {
    const onClose = vi.fn();
    render(<Harness onOpenChange={vi.fn()} onClose={onClose} />);
    const close = screen.getByRole('button', { name: 'Close' });
    fireEvent.mouseDown(close);
    expect(document.body.style.cursor).toBe('');
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('lays the panel out with its width, the height limit and its parts', () => {
    render(<Harness onOpenChange={vi.fn()} onClose={vi.fn()} />);
    const panel = screen.getByRole('dialog');
    expect(panel.style.width).toBe('680px');
    expect(panel.style.maxHeight).toBe('calc(100vh - 40px)');
    expect(panel.className).not.toContain('max-w-lg');
    expect(panel.getAttribute('data-draggable')).toBe('true');
    expect(panel.querySelector('[data-draggable-header]')).toBeTruthy();
    expect(screen.getByText('Title').closest('[data-dialog-header]')).toBeTruthy();
  });

  it('a drag by the header moves the panel; reopening shows it centred again', () => {
    function Toggle() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <button onClick={() => setOpen((o) => !o)}>toggle</button>
          <Dialog open={open} onOpenChange={setOpen}>
            <DialogContent>
              <DialogHeader>
                <DialogTitle>Drag me</DialogTitle>
              </DialogHeader>
            </DialogContent>
          </Dialog>
        </>
      );
    }
    render(<Toggle />);
    fireEvent.mouseDown(screen.getByText('Drag me'), { clientX: 10, clientY: 10 });
    expect(document.body.style.cursor).toBe('grabbing');
    fireEvent.mouseMove(document, { clientX: 60, clientY: 40 });
    fireEvent.mouseUp(document, { clientX: 60, clientY: 40 });
    expect(document.body.style.cursor).toBe('');
    const panel = screen.getByRole('dialog');
    expect(panel.style.position).toBe('absolute');
    expect([panel.style.left, panel.style.top]).toEqual(['50px', '30px']);
    fireEvent.click(screen.getByText('toggle'));
    fireEvent.click(screen.getByText('toggle'));
    expect(screen.getByRole('dialog').style.position).toBe('');
  });
});
