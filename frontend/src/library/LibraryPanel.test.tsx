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

const shownCards = () => [...document.querySelectorAll('[data-photo-id]')].map((e) => e.getAttribute('data-photo-id'));
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0]);
const noDatabase = () => Promise.reject("state not managed for field 'db'");

// A panel in memory mode holding memory photos made from browser files named `names`.
async function memoryPanel(names: string[], selectedPhoto: PhotoItem | null = null) {
  bridge.on('get_all_photos', noDatabase);
  const rendered = await renderPanel(selectedPhoto);
  await screen.findByText('Database Error - Working in Memory Mode');
  const files = names.map((n) => new File([JPEG], n, { type: 'image/jpeg' }));
  fireEvent.change(screen.getByTestId('library-file-input'), { target: { files } });
  await screen.findByText(`Successfully uploaded ${names.length} photos.`);
  return rendered;
}

describe('library panel', () => {
  it('a click hands the card over as it is listed; the home page loads its previews', async () => {
    bridge.on('get_all_photos', { photos: [photo('B'), photo('A')] }).on('read_file_as_base64', 'QUJD');
    const { onSelectPhoto } = await renderPanel();
    await waitFor(() => expect(card('A')).toBeTruthy());
    fireEvent.click(card('A'));
    fireEvent.click(card('B'));
    expect(onSelectPhoto.mock.calls.map(([p]) => [p.id, p.dataUrl, p.isLoadingHighRes])).toEqual([
      ['A', '', undefined],
      ['B', '', undefined],
    ]);
    expect(bridge.callsOf('get_large_thumbnail')).toEqual([]);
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
    bridge.on('get_all_photos', { photos: [photo('B'), photo('A')] }).on('read_file_as_base64', 'QUJD');
    const { onSelectPhoto } = await renderPanel();
    await waitFor(() => expect(card('A')).toBeTruthy());
    const focusable = [...document.querySelectorAll<HTMLElement>('[data-testid="photo-grid"] [tabindex="0"], [data-testid="photo-grid"] button')];
    expect(focusable.map((e) => e.dataset.photoId ?? e.getAttribute('aria-label'))).toEqual(['B', 'Remove photo', 'A', 'Remove photo']);
    const chosen = () => onSelectPhoto.mock.calls.map(([p]) => p.id);
    fireEvent.keyDown(card('A'), { key: 'Enter' });
    fireEvent.keyDown(card('B'), { key: ' ' });
    expect(chosen()).toEqual(['A', 'B']);
    fireEvent.keyDown(card('A').querySelector('.delete-button')!, { key: 'Enter' });
    expect(chosen()).toEqual(['A', 'B']);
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

  // The same confirmation in both modes: the card goes, the home page hears of it, the toast says where from.
  it.each([
    { mode: 'database', id: '2', toast: 'Photo has been removed successfully.', sent: [{ photoId: '2' }] },
    { mode: 'memory', id: 'memory_2', toast: 'Photo has been removed from memory.', sent: [] },
  ])('removing one photo in $mode mode', async ({ mode, id, toast, sent }) => {
    let rendered;
    if (mode === 'database') {
      bridge.on('get_all_photos', { photos: [photo('3'), photo('2'), photo('1')] });
      rendered = await renderPanel();
      await waitFor(() => expect(card('2')).toBeTruthy());
    } else {
      rendered = await memoryPanel(['1.jpg', '2.jpg', '3.jpg']);
    }
    const before = shownCards();
    fireEvent.click(within(card(id)).getByRole('button', { name: 'Remove photo' }));
    expect(screen.getByText('Are you sure you want to remove this photo?')).toBeTruthy();
    fireEvent.click(screen.getByText('Remove'));
    await screen.findByText(toast);
    expect(shownCards()).toEqual(before.filter((c) => c !== id));
    expect(rendered.onPhotoDeleted.mock.calls).toEqual([[id]]);
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual(sent);
    expect(screen.queryByText('Remove Photo')).toBeNull();
  });

  it('Remove All in memory mode clears the page\'s photos without a command and lets the selected one go', async () => {
    const { view, onSelectPhoto, onPhotoDeleted } = await memoryPanel(['a.jpg', 'b.jpg', 'c.jpg']);
    fireEvent.click(card('memory_2'));
    const selected = onSelectPhoto.mock.calls[0][0];
    const { LibraryPanel } = await import('./LibraryPanel');
    const { ToastProvider } = await import('../ui/Toast');
    view.rerender(
      <ToastProvider>
        <LibraryPanel selectedPhoto={selected} onSelectPhoto={onSelectPhoto} onPhotoDeleted={onPhotoDeleted} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText('Remove All'));
    expect(screen.getByText('Are you sure you want to remove all 3 photos? This action cannot be undone.')).toBeTruthy();
    fireEvent.click(screen.getAllByText('Remove All').at(-1)!);
    await screen.findByText('All photos have been removed.');
    expect(screen.getByText('All Items Removed')).toBeTruthy();
    expect(shownCards()).toEqual([]);
    expect(screen.getByText('No photos in memory')).toBeTruthy();
    expect(onPhotoDeleted.mock.calls).toEqual([['memory_2']]);
    expect(bridge.callsOf('delete_all_photos')).toHaveLength(0);
  });

  it('Remove All counts the pending imports, cancels them, and deletes their photos when they still arrive', async () => {
    bridge
      .on('get_all_photos', { photos: [photo('a')] })
      .on('select_photo_files', ['/in/one.jpg', '/in/two.jpg', '/in/three.jpg'])
      .on('delete_all_photos', 1)
      .defer('import_photos_batch');
    await renderPanel();
    await waitFor(() => expect(card('a')).toBeTruthy());
    fireEvent.click(screen.getByText('Add Photos'));
    await waitFor(() => expect(screen.getAllByText('Processing...')).toHaveLength(3));
    fireEvent.click(screen.getByText('Remove All'));
    expect(screen.getByText('Are you sure you want to remove all 1 photos and 3 pending items? This action cannot be undone.')).toBeTruthy();
    bridge.on('get_all_photos', { photos: [] });
    fireEvent.click(screen.getAllByText('Remove All').at(-1)!);
    expect(screen.queryAllByText('Processing...')).toHaveLength(0);
    await screen.findByText('Successfully deleted 1 photos.');
    await act(async () => bridge.pending('import_photos_batch')[0].resolve([photo('late1', 'one.jpg'), photo('late2', 'two.jpg')]));
    await waitFor(() => expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: 'late1' }, { photoId: 'late2' }]));
    expect(shownCards()).toEqual([]);
    expect(screen.getByText('No photos added yet')).toBeTruthy();
  });

  // "Retry Database" asks the back end again; only a load that succeeds ends memory mode.
  it.each([
    { retry: { photos: [photo('1')] }, memoryMode: false, cards: ['1'] },
    { retry: noDatabase, memoryMode: true, cards: ['memory_1'] },
  ])('Retry Database, memory mode afterwards: $memoryMode', async ({ retry, memoryMode, cards }) => {
    await memoryPanel(['kept.jpg']);
    bridge.on('get_all_photos', retry);
    fireEvent.click(screen.getByText('Retry Database'));
    await waitFor(() => expect(bridge.callsOf('get_all_photos')).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText('Loading photos...')).toBeNull());
    expect(screen.queryByText('Database Error - Working in Memory Mode') === null).toBe(!memoryMode);
    expect(shownCards()).toEqual(cards);
  });
});
