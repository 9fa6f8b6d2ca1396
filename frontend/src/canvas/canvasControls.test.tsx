// The toolbar's states, the reset confirmation's Escape and the crop dialog's ratio row.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PhotoItem } from '../model/photo';
import { CanvasToolbar } from './CanvasToolbar';
import { CropRotateModal } from './CropRotateModal';
import { ResetPhotoDialog } from './ResetPhotoDialog';

vi.mock('../library/thumbnailCache', () => ({
  thumbnailCache: { ensureLargeThumbnail: () => new Promise(() => {}), getThumbnailFromFile: async () => null },
}));

const photo: PhotoItem = { id: 'p1', name: 'p1.jpg', dataUrl: 'data:image/jpeg;base64,x', originalDataUrl: '', thumbnailDataUrl: '' };
const noop = () => {};
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('CanvasToolbar', () => {
  it.each([
    // photo, processing, enhance starting, auto enhanced → enhance label, crop disabled, others disabled
    [null, false, false, false, 'Auto Enhance', true, true],
    [photo, false, false, false, 'Auto Enhance', false, false],
    [photo, true, false, false, 'Enhancing...', true, true],
    [photo, false, true, false, 'Enhancing...', false, true],
    [photo, false, false, true, 'Restore', false, false],
  ])('photo %#', (selectedPhoto, isProcessing, isEnhanceStarting, isAutoEnhanced, label, cropOff, othersOff) => {
    render(
      <CanvasToolbar
        selectedPhoto={selectedPhoto}
        canvasFitMode="Fit"
        onCanvasFitModeChange={noop}
        isProcessing={isProcessing}
        isEnhanceStarting={isEnhanceStarting}
        isAutoEnhanced={isAutoEnhanced}
        onCropClick={noop}
        onAutoEnhanceClick={noop}
        onAdjustmentsClick={noop}
        onResetClick={noop}
      />,
    );
    expect(button('Crop & Rotate').disabled).toBe(cropOff);
    expect(button(label).disabled).toBe(othersOff);
    expect(button('Adjustments').disabled).toBe(othersOff);
    expect(button('Reset').disabled).toBe(othersOff);
  });
});

describe('ResetPhotoDialog', () => {
  it('cancels on Escape without the key reaching other listeners', () => {
    const onCancel = vi.fn();
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(<ResetPhotoDialog isOpen onConfirm={noop} onCancel={onCancel} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    window.removeEventListener('keydown', outer);
  });
});

describe('CropRotateModal ratio row', () => {
  const eightByTen = { name: '8×10"', width_inches: 8, height_inches: 10 };
  const custom = { name: 'Poster 9×12', width_inches: 9, height_inches: 12 };
  const selected = () => screen.getAllByRole('button').filter((b) => b.className.includes('bg-theme-blue') && b.className.includes('text-xs')).map((b) => b.textContent);

  it.each([
    // frame, landscape, stored crop → selected button, frame-size button shown
    [eightByTen, false, false, '8x10', false],
    [eightByTen, true, false, '10x8', false],
    [custom, false, false, 'Poster 9×12', true],
    [eightByTen, false, true, 'Free', false],
    [null, false, false, 'Free', false],
  ])('frame %o, landscape %s, stored crop %s', (frame, landscape, stored, choice, frameButton) => {
    const p: PhotoItem = stored
      ? { ...photo, operationState: { adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false, cropRect: { x: 0.1, y: 0.1, width: 0.5, height: 0.5, rotate: 0, rotated: landscape } } }
      : photo;
    render(<CropRotateModal photo={p} isOpen onClose={noop} onCrop={noop} selectedFrameSize={frame} isLandscapeMode={landscape} />);
    expect(selected()).toEqual([choice]);
    expect(screen.queryByRole('button', { name: 'Poster 9×12' }) !== null).toBe(frameButton);
    expect(screen.getByText('Loading image…')).toBeTruthy();
  });

  it('turns the preset labels and the chosen preset with the orientation toggle', () => {
    render(<CropRotateModal photo={photo} isOpen onClose={noop} onCrop={noop} selectedFrameSize={eightByTen} />);
    fireEvent.click(button('Portrait'));
    expect(selected()).toEqual(['10x8']);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(
      expect.arrayContaining(['6x4', '7x5', '10x8', '11x8.5', '14x11', '20x16', 'Landscape']),
    );
    expect(button('Apply').disabled).toBe(true);
  });
});
