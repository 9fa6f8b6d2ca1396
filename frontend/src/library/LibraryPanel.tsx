import { useContext, useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { Folder, Image as ImageIcon, Server, Smartphone, Trash2, Upload, X } from 'lucide-react';
import { invoke, listen, ShellEvents, type UnlistenFn } from '../shell';
import type { PhotoItem } from '../model/photo';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Tooltip } from '../ui/Tooltip';
import { useToast } from '../ui/Toast';
import { cn } from '../ui/cn';
import { errorText, LibrarySession } from './librarySession';
import { LibrarySessionContext } from './LibrarySessionContext';
import { nameKey } from './names';
import { PhotoCard } from './PhotoCard';
import { usePhotos } from './photoStore';
import { thumbnailCache } from './thumbnailCache';

export interface LibraryPanelProps {
  selectedPhoto: PhotoItem | null;
  // A card chosen: the home page shows it with its small preview, then its large one.
  onSelectPhoto: (photo: PhotoItem) => void;
  onPhotoDeleted: (photoId: string) => void;
}

function isPlaceholderItem(item: PhotoItem): boolean {
  return item.isPlaceholder === true || item.id.startsWith('pending_');
}

// The home page's session, or one of the panel's own when it is shown alone.
function useSession(): LibrarySession {
  const shared = useContext(LibrarySessionContext);
  const [own] = useState(() => (shared ? null : new LibrarySession()));
  const toast = useToast();
  const session = shared ?? own!;
  useEffect(() => {
    if (!own) return;
    own.setNotifier(toast);
    own.attach();
    return () => own.dispose();
  }, [own, toast]);
  return session;
}

export function LibraryPanel({ selectedPhoto, onSelectPhoto, onPhotoDeleted }: LibraryPanelProps) {
  const { photos, isLoading, error, refreshPhotos, deletePhoto } = usePhotos();
  const session = useSession();
  const { pendingItems, memoryPhotos, phone } = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const { showInfo, showError } = useToast();
  const fileInput = useRef<HTMLInputElement>(null);
  const [isDragOver, setIsDragOver] = useState(false);
  const [removePhotoDialog, setRemovePhotoDialog] = useState<{ isOpen: boolean; photoId: string | null }>({
    isOpen: false,
    photoId: null,
  });
  const [isRemoveAllOpen, setIsRemoveAllOpen] = useState(false);

  const databaseMode = error === null;
  const shownPhotos = databaseMode ? photos : memoryPhotos;
  const shownKeys = new Set(shownPhotos.map((p) => nameKey(p.name)));
  const visiblePending = pendingItems.filter((p) => {
    const key = nameKey(p.name);
    return key === '' || !shownKeys.has(key);
  });

  // The picker road opens the hidden file input when the system picker gives nothing.
  useEffect(() => {
    session.setFileChooser(() => fileInput.current?.click());
    return () => session.setFileChooser(null);
  }, [session]);

  // Files dragged onto the window, for as long as the panel is shown.
  useEffect(() => {
    let disposed = false;
    const releases: UnlistenFn[] = [];
    const keep = (release: UnlistenFn) => {
      if (disposed) release();
      else releases.push(release);
    };
    void (async () => {
      try {
        keep(await listen(ShellEvents.dragEnter, () => setIsDragOver(true)));
        if (disposed) return;
        keep(await listen(ShellEvents.dragLeave, () => setIsDragOver(false)));
        if (disposed) return;
        keep(
          await listen(ShellEvents.dragDrop, (event) => {
            setIsDragOver(false);
            void session.handleDrop(event.payload);
          }),
        );
      } catch (failure) {
        console.error('Failed to listen for dropped files:', failure);
      }
    })();
    return () => {
      disposed = true;
      for (const release of releases.splice(0)) release();
    };
  }, [session]);

  const onDeleteClick = (item: PhotoItem) => {
    if (isPlaceholderItem(item)) session.cancelPlaceholder(item);
    else setRemovePhotoDialog({ isOpen: true, photoId: item.id });
  };

  // One deletion per confirmation: a second click while it runs would delete twice.
  const [isRemovingPhoto, setIsRemovingPhoto] = useState(false);
  const removingPhoto = useRef(false);
  const confirmRemovePhoto = async () => {
    if (removingPhoto.current) return;
    removingPhoto.current = true;
    setIsRemovingPhoto(true);
    const id = removePhotoDialog.photoId;
    if (id !== null) {
      if (databaseMode) {
        const photo = shownPhotos.find((p) => p.id === id);
        if (photo?.thumbnail_path) thumbnailCache.clearFileCache(photo.thumbnail_path);
        if (await deletePhoto(id)) {
          showInfo('Photo Deleted', 'Photo has been removed successfully.');
          onPhotoDeleted(id);
        } else {
          showError('Delete Failed', 'Failed to delete photo.');
        }
      } else {
        session.removeMemoryPhoto(id);
        showInfo('Photo Removed', 'Photo has been removed from memory.');
        onPhotoDeleted(id);
      }
    }
    removingPhoto.current = false;
    setIsRemovingPhoto(false);
    setRemovePhotoDialog({ isOpen: false, photoId: null });
  };

  const confirmRemoveAll = async () => {
    setIsRemoveAllOpen(false);
    session.cancelNames(shownPhotos.map((p) => p.name));
    session.cancelImports();
    if (!databaseMode) {
      const selectedWasMemory = selectedPhoto && memoryPhotos.some((p) => p.id === selectedPhoto.id);
      session.clearMemoryPhotos();
      showInfo('All Items Removed', 'All photos have been removed.');
      if (selectedWasMemory) onPhotoDeleted(selectedPhoto.id);
      return;
    }
    try {
      const count = await invoke<number>('delete_all_photos');
      showInfo('All Photos Deleted', `Successfully deleted ${count} photos.`);
      if (selectedPhoto) onPhotoDeleted(selectedPhoto.id);
      await refreshPhotos();
    } catch (failure) {
      console.error('Failed to delete all photos:', failure);
      showError('Delete Failed', `Failed to delete all photos: ${errorText(failure)}`);
    }
  };

  const onFilesChosen = (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? []);
    event.target.value = '';
    if (files.length > 0) void session.importBrowserFiles(files);
  };

  const gridItems = [...visiblePending, ...shownPhotos];
  const pendingNote = pendingItems.length > 0 ? ` and ${pendingItems.length} pending items` : '';
  const phoneLook = phone.isStartingServer
    ? { tip: 'Starting server...', body: <span className="h-5 w-5 animate-spin rounded-full border-2 border-white border-t-transparent" /> }
    : phone.isServerRunning
      ? { tip: 'Server is running', body: <Server size={20} /> }
      : { tip: 'Upload from phone', body: <Smartphone size={26} /> };
  const phoneBusy = phone.isStartingServer || phone.isServerRunning;

  return (
    <div className="relative h-full">
      <div className="left-panel-scrollbar flex h-full flex-col overflow-y-auto p-3" data-testid="library-panel">
        <div className="mb-4 flex gap-2">
          <button
            type="button"
            className="flex h-10 flex-1 items-center justify-center gap-2 rounded-lg bg-theme-blue font-medium text-white transition-colors hover:bg-[#0062cc]"
            onClick={() => void session.openAddPhotos()}
          >
            <Folder size={16} />
            Add Photos
          </button>
          <Tooltip content={phoneLook.tip} position="bottom">
            <button
              type="button"
              aria-label={phoneLook.tip}
              data-testid="phone-upload-button"
              disabled={phoneBusy}
              className={cn(
                'flex h-10 w-10 items-center justify-center rounded-lg text-white transition-colors',
                phoneBusy ? 'cursor-default bg-gray-400' : 'bg-green-500 hover:bg-green-600',
              )}
              onClick={() => void session.startPhoneUpload()}
            >
              {phoneLook.body}
            </button>
          </Tooltip>
        </div>

        <input ref={fileInput} type="file" multiple accept="image/*" className="hidden" onChange={onFilesChosen} data-testid="library-file-input" />

        {!databaseMode && (
          <div className="mb-4 text-center text-red-600" data-testid="memory-mode">
            <p className="text-sm font-medium">Database Error - Working in Memory Mode</p>
            <p className="mt-1 text-xs text-gray-500">Photos will not be saved permanently</p>
            <button
              type="button"
              className="mt-2 rounded bg-red-500 px-2 py-1 text-xs text-white hover:bg-red-600"
              onClick={() => void refreshPhotos()}
            >
              Retry Database
            </button>
          </div>
        )}

        {phone.showQrBlock && (
          <div className="mb-12 mt-8 flex flex-col items-center" data-testid="qr-block">
            <p className="mb-2 text-center text-sm text-gray-600">Scan with your phone to upload photos:</p>
            {phone.qrImageUrl ? (
              <img src={phone.qrImageUrl} alt="QR Code" className="h-32 w-32 rounded-lg border-2 border-gray-200" />
            ) : (
              <div className="flex h-32 w-32 animate-pulse items-center justify-center rounded-lg bg-gray-200">
                <span className="text-sm text-gray-500">Loading...</span>
              </div>
            )}
            <div className="mt-3">
              <Tooltip content="Stop mobile upload" position="top">
                <button
                  type="button"
                  aria-label="Stop mobile upload"
                  className="flex h-8 w-8 items-center justify-center rounded-full bg-red-500 text-white transition-colors hover:bg-red-600"
                  onClick={() => void session.stopPhoneUpload()}
                >
                  <X size={16} />
                </button>
              </Tooltip>
            </div>
          </div>
        )}

        {isLoading ? (
          <div className="flex flex-col items-center justify-center py-8 text-theme-secondary">
            <div className="mb-2 h-8 w-8 animate-spin rounded-full border-2 border-theme-blue border-t-transparent" />
            <p className="text-sm">Loading photos...</p>
          </div>
        ) : (
          <>
            {gridItems.length > 0 && (
              <div className="grid grid-cols-2 gap-2" data-testid="photo-grid">
                {gridItems.map((item) => {
                  const placeholder = isPlaceholderItem(item);
                  const selected = item.id === selectedPhoto?.id;
                  return (
                    <div
                      key={item.id}
                      data-photo-id={item.id}
                      data-placeholder={placeholder ? 'true' : undefined}
                      className={cn(
                        'photo-card relative aspect-square cursor-pointer overflow-hidden rounded-[6px] border-2 bg-theme-gray transition-all duration-200 hover:scale-105 active:scale-95',
                        selected ? 'border-theme-blue shadow-lg' : 'border-transparent hover:shadow-md',
                      )}
                      tabIndex={0}
                      onClick={() => onSelectPhoto(item)}
                      onKeyDown={(event) => {
                        // Keys on the card itself; Enter on its delete button stays the button's.
                        if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
                        event.preventDefault();
                        onSelectPhoto(item);
                      }}
                    >
                      <PhotoCard photo={item} className="h-full w-full object-cover" alt={item.name} isPlaceholder={placeholder} />
                      <button
                        type="button"
                        aria-label="Remove photo"
                        className="delete-button absolute right-1 top-1 flex h-6 w-6 items-center justify-center rounded-full bg-red-500 text-white opacity-0 transition-all duration-200 hover:scale-110"
                        onClick={(event) => {
                          event.stopPropagation();
                          onDeleteClick(item);
                        }}
                      >
                        <Trash2 size={12} />
                      </button>
                    </div>
                  );
                })}
              </div>
            )}

            {shownPhotos.length === 0 && !phone.showQrBlock && (
              <div className="flex flex-col items-center justify-center py-8 text-center text-theme-secondary" data-testid="library-empty">
                <ImageIcon size={48} className="mb-3 opacity-50" />
                <p className="text-sm">{databaseMode ? 'No photos added yet' : 'No photos in memory'}</p>
                <p className="mt-1 text-xs">
                  {databaseMode ? 'Click "Add Photos" or drag & drop photos here' : 'Database unavailable - photos will not be saved'}
                </p>
              </div>
            )}

            {(shownPhotos.length > 2 || pendingItems.length > 2) && (
              <div className="mt-4 flex justify-center">
                <button
                  type="button"
                  className="rounded px-3 py-1 text-sm text-gray-500 transition-colors hover:bg-red-50 hover:text-red-600"
                  onClick={() => setIsRemoveAllOpen(true)}
                >
                  Remove All
                </button>
              </div>
            )}
          </>
        )}
      </div>

      {/* Outside the scrolling column, so it covers the panel as seen however far the list is scrolled. */}
      {isDragOver && (
        <div className="pointer-events-none absolute bottom-3 left-3 right-3 top-16 z-10 flex flex-col items-center justify-center rounded-lg border-2 border-dashed border-gray-400 bg-gray-100/30 backdrop-blur-sm">
          <Upload size={64} className="mb-3 text-blue-500" />
          <p className="text-lg font-medium text-blue-600">Drop photos here</p>
          <p className="text-sm text-blue-400">Release to add photos</p>
        </div>
      )}

      <ConfirmDialog
        isOpen={removePhotoDialog.isOpen}
        title="Remove Photo"
        message="Are you sure you want to remove this photo?"
        confirmText="Remove"
        cancelText="Cancel"
        type="danger"
        onConfirm={() => void confirmRemovePhoto()}
        onCancel={() => setRemovePhotoDialog({ isOpen: false, photoId: null })}
        isConfirming={isRemovingPhoto}
      />
      <ConfirmDialog
        isOpen={isRemoveAllOpen}
        title="Remove All"
        message={`Are you sure you want to remove all ${shownPhotos.length} photos${pendingNote}? This action cannot be undone.`}
        confirmText="Remove All"
        cancelText="Cancel"
        type="danger"
        onConfirm={() => void confirmRemoveAll()}
        onCancel={() => setIsRemoveAllOpen(false)}
      />
    </div>
  );
}
