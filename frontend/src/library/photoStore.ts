// The page-wide photo list: one load from the back end shared by every user,
// and the photo commands the library and the home page need.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, readAsDataUrl } from '../shell';
import { neutralOperationState, type Photo, type PhotoItem } from '../model/photo';

export function toPhotoItem(photo: Photo): PhotoItem {
  const { original_name, ...fields } = photo;
  return {
    ...fields,
    name: original_name,
    dataUrl: '',
    originalDataUrl: '',
    thumbnailDataUrl: '',
    operationState: neutralOperationState(),
  };
}

interface Snapshot {
  // The list every user shows; empty until the first load ends.
  photos: PhotoItem[];
  // The failure of the last load, or null. Only a load sets it: a failed upload or
  // deletion is reported to its caller and leaves the mode alone.
  error: unknown;
}

let snapshot: Snapshot = { photos: [], error: null };
// Whether `snapshot.photos` came from a load that still stands (else a mount fetches).
let photoListCached = false;
// The fetch a mounting user started while nothing was cached; dropped when it ends,
// so a failed load is not served again to a later mount.
let sharedPhotoLoad: Promise<void> | null = null;
const listeners = new Set<() => void>();

function publish(next: Partial<Snapshot>): void {
  snapshot = { ...snapshot, ...next };
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function getSnapshot(): Snapshot {
  return snapshot;
}

async function fetchPhotos(): Promise<void> {
  const answer = await invoke<{ photos?: Photo[] }>('get_all_photos');
  const photos = Array.isArray(answer?.photos) ? answer.photos.map(toPhotoItem) : [];
  photoListCached = true;
  publish({ photos, error: null });
}

// The mode stands until the new answer: an error is cleared by a load that succeeds,
// never at its start, so an upload that finishes during the round trip still sees
// memory mode and keeps its photo in the page.
async function loadPhotos(useCache: boolean): Promise<void> {
  try {
    if (useCache && photoListCached) return;
    if (useCache && sharedPhotoLoad) {
      await sharedPhotoLoad;
      return;
    }
    if (useCache) {
      const load = fetchPhotos().finally(() => {
        if (sharedPhotoLoad === load) sharedPhotoLoad = null;
      });
      sharedPhotoLoad = load;
      await load;
    } else {
      await fetchPhotos();
    }
  } catch (error) {
    console.error('Failed to load photos:', error);
    publish({ error });
  }
}

export function mimeSubtype(type: string): string {
  const slash = type.indexOf('/');
  const sub = slash >= 0 ? type.slice(slash + 1) : '';
  return sub === '' ? 'jpeg' : sub;
}

// The photo commands, usable outside components (the import roads live at the home level).
export const photoLibrary = {
  subscribe,
  getSnapshot,
  loadPhotos,

  async refreshPhotos(): Promise<void> {
    photoListCached = false;
    await loadPhotos(false);
  },

  async uploadPhoto(file: File): Promise<Photo | null> {
    try {
      const dataUrl = await readAsDataUrl(file);
      const data = dataUrl.split(',')[1] ?? '';
      const request = { original_name: file.name, data, format: mimeSubtype(file.type) };
      return await invoke<Photo>('upload_photo', { request });
    } catch (error) {
      console.error('Failed to upload photo:', error);
      return null;
    }
  },

  addPhotoToState(photo: Photo): void {
    if (snapshot.photos.some((p) => p.id === photo.id)) return;
    publish({ photos: [toPhotoItem(photo), ...snapshot.photos] });
  },

  async deletePhoto(photoId: string): Promise<boolean> {
    publish({ photos: snapshot.photos.filter((p) => p.id !== photoId) });
    try {
      await invoke('delete_photo', { photoId });
      return true;
    } catch (error) {
      console.error('Failed to delete photo from database:', error);
      return false;
    }
  },

  async recordSelection(photoId: string): Promise<boolean> {
    try {
      await invoke('record_photo_selection', { photoId });
      return true;
    } catch (error) {
      console.error('Failed to record photo selection:', error);
      return false;
    }
  },
};

// A component's view of the photo list; its first mount loads (or joins the shared load).
export function usePhotos() {
  const { photos, error } = useSyncExternalStore(subscribe, getSnapshot);
  // A list that still stands is shown at once, without a loading state.
  const [isLoading, setIsLoading] = useState(() => !photoListCached);

  useEffect(() => {
    let live = true;
    void loadPhotos(true).then(() => {
      if (live) setIsLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const refreshPhotos = useCallback(async () => {
    setIsLoading(true);
    await photoLibrary.refreshPhotos();
    setIsLoading(false);
  }, []);

  return {
    photos,
    isLoading,
    error,
    refreshPhotos,
    uploadPhoto: photoLibrary.uploadPhoto,
    addPhotoToState: photoLibrary.addPhotoToState,
    deletePhoto: photoLibrary.deletePhoto,
    recordSelection: photoLibrary.recordSelection,
  };
}
