import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, configure, renderHook, waitFor } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';

// Slow machines under load: answers may take a while to show.
configure({ asyncUtilTimeout: 10_000 });

type StoreModule = typeof import('./photoStore');
let bridge: FakeBridge;
let store: StoreModule;

beforeEach(async () => {
  vi.resetModules();
  bridge = installFakeBridge();
  store = await import('./photoStore');
});

describe('photo store', () => {
  it('two users mounting together cause one get_all_photos and end with the same list', async () => {
    bridge.defer('get_all_photos');
    const a = renderHook(() => store.usePhotos());
    const b = renderHook(() => store.usePhotos());
    await waitFor(() => expect(bridge.pending('get_all_photos')).toHaveLength(1));
    await act(async () => bridge.pending('get_all_photos')[0].resolve({ photos: [photo('2'), photo('1')] }));
    await waitFor(() => expect(b.result.current.isLoading).toBe(false));
    expect(a.result.current.photos.map((p) => p.id)).toEqual(['2', '1']);
    expect(b.result.current.photos).toBe(a.result.current.photos);
    // A later mount is served from the page-wide list.
    const c = renderHook(() => store.usePhotos());
    await waitFor(() => expect(c.result.current.isLoading).toBe(false));
    expect(c.result.current.photos.map((p) => p.id)).toEqual(['2', '1']);
    expect(bridge.callsOf('get_all_photos')).toHaveLength(1);
  });

  it('a failed load sets error and is not kept: a later mount asks again', async () => {
    bridge.on('get_all_photos', () => Promise.reject("state not managed for field 'db'"));
    const a = renderHook(() => store.usePhotos());
    await waitFor(() => expect(a.result.current.isLoading).toBe(false));
    expect(a.result.current.error).toBe("state not managed for field 'db'");
    bridge.on('get_all_photos', { photos: [photo('1')] });
    a.unmount();
    const b = renderHook(() => store.usePhotos());
    await waitFor(() => expect(b.result.current.photos).toHaveLength(1));
    expect(b.result.current.error).toBeNull();
    expect(bridge.callsOf('get_all_photos')).toHaveLength(2);
  });

  it('toPhotoItem: name from original_name, empty image URLs, neutral edits', () => {
    const item = store.toPhotoItem(photo('1', 'Beach.jpg'));
    expect(item).toMatchObject({ id: '1', name: 'Beach.jpg', dataUrl: '', originalDataUrl: '', thumbnailDataUrl: '' });
    expect(item).not.toHaveProperty('original_name');
    expect(item.operationState).toEqual({ adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false });
  });

  it('adds new photos first, ignores known ids; deletion removes at once and answers false on failure', async () => {
    bridge.on('get_all_photos', { photos: [photo('1')] });
    const { result } = renderHook(() => store.usePhotos());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    act(() => result.current.addPhotoToState(photo('2')));
    act(() => result.current.addPhotoToState(photo('1', 'other.jpg')));
    expect(result.current.photos.map((p) => [p.id, p.name])).toEqual([['2', '2.jpg'], ['1', '1.jpg']]);
    bridge.on('delete_photo', () => Promise.reject('Failed to delete photo: Database error: Query returned no rows'));
    let answer: boolean | undefined;
    await act(async () => {
      answer = await result.current.deletePhoto('2');
    });
    expect(answer).toBe(false);
    expect(result.current.photos.map((p) => p.id)).toEqual(['1']);
    // A failed deletion is reported to its caller; the library stays in database mode.
    expect(result.current.error).toBeNull();
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: '2' }]);
  });
});
