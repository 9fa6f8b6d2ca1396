import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';
import type { PhotoItem } from '../model/photo';

// Slow machines under load: answers may take a while to show.
configure({ asyncUtilTimeout: 10_000 });

let bridge: FakeBridge;

beforeEach(() => {
  vi.resetModules();
  bridge = installFakeBridge();
});
afterEach(cleanup);

async function renderPanel(selectedPhoto: PhotoItem | null = null) {
  const { LibraryPanel } = await import('./LibraryPanel');
  const { ToastProvider } = await import('../ui/Toast');
  const onSelectPhoto = vi.fn<(photo: PhotoItem) => void>();
  const onPhotoDeleted = vi.fn();
  const view = render(
    <ToastProvider>
      <LibraryPanel selectedPhoto={selectedPhoto} onSelectPhoto={onSelectPhoto} onPhotoDeleted={onPhotoDeleted} />
    </ToastProvider>,
  );
  return { view, onSelectPhoto, onPhotoDeleted };
}

const card = (id: string) => document.querySelector(`[data-photo-id="${id}"]`) as HTMLElement;

describe('library panel', () => {
  it('clicking A then B: A\'s late large preview is never handed over', async () => {
    bridge.on('get_all_photos', { photos: [photo('B'), photo('A')] }).on('read_file_as_base64', 'QUJD').defer('get_large_thumbnail');
    const { onSelectPhoto } = await renderPanel();
    await waitFor(() => expect(card('A')).toBeTruthy());
    fireEvent.click(card('A'));
    fireEvent.click(card('B'));
    const [a, b] = bridge.pending('get_large_thumbnail');
    expect([a.args, b.args]).toEqual([{ photoId: 'A', force: false }, { photoId: 'B', force: false }]);
    await act(async () => b.resolve('/large_B.jpg'));
    await act(async () => a.resolve('/large_A.jpg'));
    const handed = onSelectPhoto.mock.calls.map(([p]) => [p.id, p.isLoadingHighRes, p.dataUrl !== '']);
    expect(handed).toEqual([
      ['A', true, false],
      ['B', true, false],
      ['B', false, true],
    ]);
    expect(bridge.callsOf('record_photo_selection').map((c) => c.args)).toEqual([{ photoId: 'A' }, { photoId: 'B' }]);
  });

  it('Remove All: confirmation counts photos, deletes, reloads and reports the selected photo gone', async () => {
    let photos = [photo('3'), photo('2'), photo('1')];
    bridge.on('get_all_photos', () => ({ photos })).on('delete_all_photos', () => {
      photos = [];
      return 3;
    });
    const { onPhotoDeleted } = await renderPanel({ ...photo('2'), name: '2.jpg', dataUrl: '', originalDataUrl: '', thumbnailDataUrl: '' });
    fireEvent.click(await screen.findByText('Remove All'));
    expect(screen.getByText('Are you sure you want to remove all 3 photos? This action cannot be undone.')).toBeTruthy();
    fireEvent.click(screen.getAllByText('Remove All').at(-1)!);
    await screen.findByText('Successfully deleted 3 photos.');
    await screen.findByText('No photos added yet');
    expect(onPhotoDeleted).toHaveBeenCalledWith('2');
    expect(bridge.callsOf('get_all_photos')).toHaveLength(2);
  });

  it('only a failed load shows memory mode; a failed deletion is a toast', async () => {
    bridge.on('get_all_photos', { photos: [photo('1')] }).on('delete_photo', () => Promise.reject('Failed to delete photo: Database error: locked'));
    await renderPanel();
    await waitFor(() => expect(card('1')).toBeTruthy());
    fireEvent.click(within(card('1')).getByRole('button', { name: 'Remove photo' }));
    fireEvent.click(screen.getByText('Remove'));
    await screen.findByText('Failed to delete photo.');
    expect(screen.queryByText('Database Error - Working in Memory Mode')).toBeNull();
  });

  it('cards take the focus in grid order; Enter or Space on a card selects it, Enter on its delete button does not', async () => {
    bridge.on('get_all_photos', { photos: [photo('B'), photo('A')] }).on('read_file_as_base64', 'QUJD').on('get_large_thumbnail', '');
    const { onSelectPhoto } = await renderPanel();
    await waitFor(() => expect(card('A')).toBeTruthy());
    const focusable = [...document.querySelectorAll<HTMLElement>('[data-testid="photo-grid"] [tabindex="0"], [data-testid="photo-grid"] button')];
    expect(focusable.map((e) => e.dataset.photoId ?? e.getAttribute('aria-label'))).toEqual(['B', 'Remove photo', 'A', 'Remove photo']);
    const settled = () => onSelectPhoto.mock.calls.filter(([p]) => !p.isLoadingHighRes).map(([p]) => p.id);
    fireEvent.keyDown(card('A'), { key: 'Enter' });
    await waitFor(() => expect(settled()).toEqual(['A']));
    fireEvent.keyDown(card('B'), { key: ' ' });
    await waitFor(() => expect(settled()).toEqual(['A', 'B']));
    fireEvent.keyDown(card('A').querySelector('.delete-button')!, { key: 'Enter' });
    expect(onSelectPhoto).toHaveBeenCalledTimes(4);
  });

  it('Remove: the confirmation takes one click while the deletion runs; a Remove All failure reads like the other toasts', async () => {
    bridge.on('get_all_photos', { photos: [photo('4'), photo('3'), photo('2'), photo('1')] }).defer('delete_photo');
    bridge.on('delete_all_photos', () => Promise.reject(new Error('The desktop shell is not available')));
    await renderPanel();
    await waitFor(() => expect(card('1')).toBeTruthy());
    fireEvent.click(card('1').querySelector('.delete-button')!);
    const remove = screen.getByText('Remove') as HTMLButtonElement;
    fireEvent.click(remove);
    expect(remove.disabled).toBe(true);
    fireEvent.click(remove);
    expect(bridge.pending('delete_photo')).toHaveLength(1);
    await act(async () => bridge.pending('delete_photo')[0].resolve(null));
    await screen.findByText('Photo has been removed successfully.');
    expect(screen.queryByText('Failed to delete photo.')).toBeNull();
    expect(screen.queryByText('Remove Photo')).toBeNull();

    fireEvent.click(screen.getByText('Remove All'));
    fireEvent.click(screen.getAllByText('Remove All').at(-1)!);
    await screen.findByText('Failed to delete all photos: The desktop shell is not available');
  });

  it('a failed load works in memory mode; browser files become memory photos with their own ids', async () => {
    bridge.on('get_all_photos', () => Promise.reject("state not managed for field 'db'"));
    await renderPanel();
    await screen.findByText('Database Error - Working in Memory Mode');
    const input = screen.getByTestId('library-file-input') as HTMLInputElement;
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0]);
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const files = ['x.jpg', 'y.jpg', 'z.png'].map((n) =>
      n.endsWith('png') ? new File([png], n, { type: 'image/png' }) : new File([jpeg], n, { type: 'image/jpeg' }),
    );
    fireEvent.change(input, { target: { files } });
    await screen.findByText('Successfully uploaded 3 photos.');
    const ids = [...document.querySelectorAll('[data-photo-id]')].map((e) => e.getAttribute('data-photo-id'));
    expect(ids.sort()).toEqual(['memory_1', 'memory_2', 'memory_3']);
    expect(bridge.callsOf('upload_photo')).toHaveLength(0);
  });
});
