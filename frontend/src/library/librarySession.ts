// Import bookkeeping of the library: the three roads from the computer, the phone
// upload, placeholders and their cancellation. One session lives as long as the home
// page, so photos that arrive while another side panel is shown are still imported.
import { extensionOf, hasSupportedExtension, imageTypeOfExtension, isImageDataUrl } from '../model/imageKinds';
import { neutralOperationState, type Photo, type PhotoItem } from '../model/photo';
import { invoke, listen, readAsDataUrl, type UnlistenFn } from '../shell';
import { baseName, IMPORT_BATCH_SIZE, makePendingId, nameKey } from './names';
import { mimeSubtype, photoLibrary } from './photoStore';

export const UPLOAD_SERVER_PORT = 9181;
// A phone placeholder whose file never arrives (the server refused it) goes after this wait.
export const PHONE_UPLOAD_TIMEOUT_MS = 300_000;
const QR_DELAY_MS = 1_000;

export interface Notifier {
  showInfo(title: string, message?: string): void;
  showError(title: string, message?: string): void;
}

export interface PhoneState {
  isServerRunning: boolean;
  isStartingServer: boolean;
  showQrBlock: boolean;
  qrImageUrl: string;
}

export interface SessionSnapshot {
  pendingItems: PhotoItem[];
  memoryPhotos: PhotoItem[];
  phone: PhoneState;
}

interface UploadEvent {
  file_id?: unknown;
  filename?: unknown;
  file_path?: unknown;
}

interface ResolveKeys {
  pendingId?: string;
  filename?: string;
  filepath?: string;
  fileId?: string;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

function imageTypeOf(path: string): string {
  return imageTypeOfExtension(extensionOf(path)) ?? 'image/jpeg';
}

function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The dropped paths, from whichever shape the payload has.
export function dropPaths(payload: unknown): string[] {
  let found: unknown[] = [];
  if (Array.isArray(payload)) found = payload;
  else if (payload && typeof payload === 'object') {
    const p = payload as Record<string, unknown>;
    if (Array.isArray(p.files)) found = p.files;
    else if (p.paths !== undefined) found = Array.isArray(p.paths) ? p.paths : [p.paths];
    else {
      const any = p.file_paths ?? p.paths ?? p.files;
      if (any !== undefined) found = Array.isArray(any) ? any : [any];
      else found = Object.values(p);
    }
  }
  return found.filter((v): v is string => typeof v === 'string');
}

function placeholder(name: string): PhotoItem {
  return {
    id: makePendingId(),
    name,
    dataUrl: '',
    originalDataUrl: '',
    thumbnailDataUrl: '',
    operationState: neutralOperationState(),
    isPlaceholder: true,
  };
}

export class LibrarySession {
  private snapshot: SessionSnapshot = {
    pendingItems: [],
    memoryPhotos: [],
    phone: { isServerRunning: false, isStartingServer: false, showQrBlock: false, qrImageUrl: '' },
  };
  private readonly listeners = new Set<() => void>();
  private readonly pendingByKey = new Map<string, string>();
  private readonly cancelledNames = new Set<string>();
  private importGeneration = 0;
  private memoryCounter = 1;
  private isProcessingDrop = false;
  private phoneRun = 0;
  private phoneRelease: UnlistenFn[] = [];
  private phoneListening = false;
  // Counts every subscribe and release and never goes back, so a listener that
  // arrives after its subscription was released is always recognised as stale.
  private phoneSubscription = 0;
  // The bounded wait of each phone placeholder, by placeholder id.
  private readonly phoneTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private disposed = false;

  private notifier: Notifier = { showInfo: () => {}, showError: () => {} };
  // Opens the hidden file input's chooser; set by the panel while it is shown.
  private openFileChooser: (() => void) | null = null;

  setNotifier(notifier: Notifier): void {
    this.notifier = notifier;
  }

  setFileChooser(open: (() => void) | null): void {
    this.openFileChooser = open;
  }

  // ---- store plumbing ----

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): SessionSnapshot => this.snapshot;

  private update(next: Partial<SessionSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...next };
    for (const listener of [...this.listeners]) listener();
  }

  private setPhone(next: Partial<PhoneState>): void {
    const phone = { ...this.snapshot.phone, ...next };
    this.update({ phone });
    this.followServer(phone.isServerRunning);
  }

  isDatabaseMode(): boolean {
    return photoLibrary.getSnapshot().error === null;
  }

  shownPhotos(): PhotoItem[] {
    return this.isDatabaseMode() ? photoLibrary.getSnapshot().photos : this.snapshot.memoryPhotos;
  }

  private shownNamesLower(): Set<string> {
    return new Set(this.shownPhotos().map((p) => p.name.toLowerCase()));
  }

  // Starts (again) what the session holds while its page is mounted.
  attach(): void {
    this.disposed = false;
    this.followServer(this.snapshot.phone.isServerRunning);
  }

  // Releases the event subscription and the timers when its page goes.
  dispose(): void {
    this.disposed = true;
    this.followServer(false);
    for (const timer of this.phoneTimers.values()) clearTimeout(timer);
    this.phoneTimers.clear();
  }

  // ---- placeholders and cancellation ----

  private addPlaceholders(entries: { name: string; key: string }[]): PhotoItem[] {
    const made = entries.map((e) => placeholder(e.name));
    entries.forEach((e, i) => this.pendingByKey.set(e.key, made[i].id));
    this.update({ pendingItems: [...made, ...this.snapshot.pendingItems] });
    return made;
  }

  removePlaceholder(id: string | undefined): void {
    if (!id) return;
    for (const [key, value] of [...this.pendingByKey]) if (value === id) this.pendingByKey.delete(key);
    if (this.snapshot.pendingItems.some((p) => p.id === id)) {
      this.update({ pendingItems: this.snapshot.pendingItems.filter((p) => p.id !== id) });
    }
  }

  private removePlaceholdersByName(key: string): void {
    if (!key) return;
    for (const item of this.snapshot.pendingItems) if (nameKey(item.name) === key) this.removePlaceholder(item.id);
  }

  resolvePlaceholder({ pendingId, filename, filepath, fileId }: ResolveKeys): void {
    if (pendingId) {
      this.removePlaceholder(pendingId);
      return;
    }
    const keys = [fileId, filename, filepath, nameKey(fileId), nameKey(filename), baseName(filename ?? ''), nameKey(filepath), baseName(filepath ?? '')];
    for (const key of keys) {
      if (isBlank(key)) continue;
      const hit = this.pendingByKey.get(key as string);
      if (hit) {
        this.removePlaceholder(hit);
        return;
      }
    }
    if (filename !== undefined) this.removePlaceholdersByName(nameKey(filename));
    else if (filepath !== undefined) this.removePlaceholdersByName(nameKey(filepath));
  }

  private clearPlaceholders(remember: boolean): void {
    if (remember) {
      for (const item of this.snapshot.pendingItems) {
        const key = nameKey(item.name);
        if (key && key !== 'uploading') this.cancelledNames.add(key);
      }
    }
    this.pendingByKey.clear();
    this.update({ pendingItems: [] });
  }

  isCancelledName(name: string | undefined | null): boolean {
    const key = nameKey(name);
    return key !== '' && this.cancelledNames.has(key);
  }

  async discardImportedPhoto(id: string): Promise<void> {
    try {
      await invoke('delete_photo', { photoId: id });
    } catch (error) {
      console.error('Failed to delete photo from database (ignored):', error);
    }
  }

  // Adds a photo an import answered; answers whether it was kept.
  addImportedPhoto(photo: Photo): boolean {
    const nameK = nameKey(photo.original_name);
    if (this.isCancelledName(photo.original_name)) {
      this.removePlaceholdersByName(nameK);
      void this.discardImportedPhoto(photo.id);
      return false;
    }
    photoLibrary.addPhotoToState(photo);
    let pendingId: string | undefined;
    for (const key of [photo.original_name, baseName(photo.original_name ?? ''), photo.file_path, baseName(photo.file_path ?? ''), nameK]) {
      if (isBlank(key)) continue;
      pendingId = this.pendingByKey.get(key);
      if (pendingId) break;
    }
    const pathK = photo.file_path ? nameKey(photo.file_path) : '';
    const matches = (key: string) => key !== '' && (key === nameK || key === pathK);
    const gone = new Set(
      this.snapshot.pendingItems.filter((p) => p.id === pendingId || matches(nameKey(p.name))).map((p) => p.id),
    );
    for (const [key, value] of [...this.pendingByKey]) {
      if (value === pendingId || gone.has(value) || matches(nameKey(key))) this.pendingByKey.delete(key);
    }
    if (gone.size > 0) this.update({ pendingItems: this.snapshot.pendingItems.filter((p) => !gone.has(p.id)) });
    return true;
  }

  // Remove All: no road starts another import; late results are discarded.
  cancelImports(): void {
    this.importGeneration += 1;
    this.clearPlaceholders(true);
    this.isProcessingDrop = false;
  }

  // Remove All: results of these names are discarded when they still arrive.
  cancelNames(names: string[]): void {
    for (const name of names) {
      const key = nameKey(name);
      if (key) this.cancelledNames.add(key);
    }
  }

  // Remembers a placeholder's name so its result is discarded, and drops the card.
  cancelPlaceholder(item: PhotoItem): void {
    const key = nameKey(item.name);
    if (key && key !== 'uploading') this.cancelledNames.add(key);
    this.removePlaceholder(item.id);
  }

  // Remove All in memory mode.
  clearMemoryPhotos(): void {
    this.update({ memoryPhotos: [] });
  }

  // ---- memory photos ----

  async addMemoryPhoto(file: File): Promise<string | null> {
    try {
      const dataUrl = await readAsDataUrl(file);
      if (!isImageDataUrl(dataUrl)) throw new Error(`${file.name} is not a picture file`);
      const id = `memory_${this.memoryCounter}`;
      this.memoryCounter += 1;
      const item: PhotoItem = {
        id,
        name: file.name,
        dataUrl,
        originalDataUrl: dataUrl,
        thumbnailDataUrl: dataUrl,
        operationState: neutralOperationState(),
        file_size: file.size,
        upload_time: new Date().toISOString(),
        print_count: 0,
        width: 0,
        height: 0,
        format: mimeSubtype(file.type),
        file_path: '',
        thumbnail_path: '',
      };
      this.update({ memoryPhotos: [...this.snapshot.memoryPhotos, item] });
      return id;
    } catch (error) {
      console.error('Failed to upload photo to memory:', error);
      return null;
    }
  }

  removeMemoryPhoto(id: string): void {
    this.update({ memoryPhotos: this.snapshot.memoryPhotos.filter((p) => p.id !== id) });
  }

  // ---- road 1: the system picker ----

  async openAddPhotos(): Promise<void> {
    this.cancelledNames.clear();
    let answer: unknown;
    try {
      answer = await invoke('select_photo_files');
    } catch {
      answer = null;
    }
    if (!Array.isArray(answer) || answer.length === 0) {
      this.openFileChooser?.();
      return;
    }
    const supported = answer.filter((p): p is string => typeof p === 'string' && hasSupportedExtension(p));
    if (supported.length === 0) return;
    const shown = this.shownNamesLower();
    const fresh = supported.filter((p) => !shown.has((baseName(p) || 'unknown').toLowerCase()));
    if (fresh.length === 0) {
      this.notifier.showInfo('Duplicate Photos', 'All selected photos already exist.');
      return;
    }
    this.addPlaceholders(fresh.map((p) => ({ name: baseName(p) || 'unknown', key: p })));
    await this.importPaths(fresh);
  }

  // Imports paths six to a call, one call at a time (roads 1 and 3).
  async importPaths(paths: string[]): Promise<void> {
    if (!this.isDatabaseMode()) {
      await this.importPathsToMemory(paths);
      return;
    }
    let count = 0;
    const generation = this.importGeneration;
    const cancelled = () => this.importGeneration !== generation;
    for (let start = 0; start < paths.length && !cancelled(); start += IMPORT_BATCH_SIZE) {
      const chunk = paths.slice(start, start + IMPORT_BATCH_SIZE);
      let photos: Photo[];
      try {
        const answer = await invoke<Photo[]>('import_photos_batch', { filePaths: chunk });
        photos = Array.isArray(answer) ? answer : [];
      } catch (error) {
        console.error('Batch import failed, falling back to sequential:', error);
        for (const path of chunk) {
          if (cancelled()) break;
          const photo = await this.importOne(path);
          if (!photo) continue;
          if (cancelled()) {
            void this.discardImportedPhoto(photo.id);
            break;
          }
          if (this.isCancelledName(photo.original_name) || this.isCancelledName(path)) {
            this.resolvePlaceholder({ filename: photo.original_name, filepath: path });
            void this.discardImportedPhoto(photo.id);
            continue;
          }
          if (this.addImportedPhoto(photo)) count += 1;
        }
        continue;
      }
      if (cancelled()) {
        for (const photo of photos) void this.discardImportedPhoto(photo.id);
        break;
      }
      // Name keys of the answer, as a multiset: two files of one name are two photos.
      const answered = new Map<string, number>();
      for (const photo of photos) {
        const key = nameKey(photo.original_name);
        answered.set(key, (answered.get(key) ?? 0) + 1);
        if (this.isCancelledName(photo.original_name)) {
          this.resolvePlaceholder({ filename: photo.original_name, filepath: photo.file_path });
          void this.discardImportedPhoto(photo.id);
        } else if (this.addImportedPhoto(photo)) {
          count += 1;
        }
      }
      const leftovers = chunk.filter((path) => {
        const key = nameKey(path);
        const left = answered.get(key) ?? 0;
        if (left > 0) {
          answered.set(key, left - 1);
          return false;
        }
        return true;
      });
      for (const path of leftovers) {
        if (cancelled()) break;
        const photo = await this.importOne(path);
        if (!photo) continue;
        if (cancelled()) {
          void this.discardImportedPhoto(photo.id);
          break;
        }
        if (this.addImportedPhoto(photo)) count += 1;
      }
    }
    if (count > 0) this.notifier.showInfo('Upload Complete', `Successfully uploaded ${count} photos.`);
  }

  // Without a database the picked or dropped files are kept in the page, read through
  // the back end one at a time.
  private async importPathsToMemory(paths: string[]): Promise<void> {
    let count = 0;
    const generation = this.importGeneration;
    for (const path of paths) {
      if (this.importGeneration !== generation) break;
      const name = baseName(path) || 'unknown';
      let file: File;
      try {
        const base64 = await invoke<string>('read_file_as_base64', { filePath: path });
        file = new File([base64ToBytes(typeof base64 === 'string' ? base64 : '')], name, { type: imageTypeOf(path) });
      } catch (error) {
        console.error('Failed to import photo:', path, error);
        this.resolvePlaceholder({ pendingId: this.pendingByKey.get(path), filepath: path });
        this.notifier.showError('Import Failed', `${name}: ${errorText(error)}`);
        continue;
      }
      const pendingId = this.pendingByKey.get(path);
      const id = await this.addMemoryPhoto(file);
      if (id && (this.importGeneration !== generation || this.isCancelledName(name))) this.removeMemoryPhoto(id);
      else if (id) count += 1;
      else this.notifier.showError('Import Failed', `${name}: Failed to add photo to memory`);
      this.resolvePlaceholder({ pendingId, filepath: path });
    }
    if (count > 0) this.notifier.showInfo('Upload Complete', `Successfully uploaded ${count} photos.`);
  }

  // One path through import_photo_from_path; a failure drops its placeholder with a toast.
  private async importOne(path: string): Promise<Photo | null> {
    try {
      return await invoke<Photo>('import_photo_from_path', { filePath: path });
    } catch (error) {
      console.error('Failed to import photo:', path, error);
      this.resolvePlaceholder({ pendingId: this.pendingByKey.get(path), filepath: path });
      this.notifier.showError('Import Failed', `${baseName(path)}: ${errorText(error)}`);
      return null;
    }
  }

  // ---- road 2: the browser's file input ----

  async importBrowserFiles(files: File[]): Promise<void> {
    this.cancelledNames.clear();
    const images = files.filter((f) => f.type.startsWith('image/'));
    if (images.length === 0) {
      this.notifier.showError('No valid image files', 'Please select image files only.');
      return;
    }
    const shown = this.shownNamesLower();
    const duplicates = images.filter((f) => shown.has(f.name.toLowerCase()));
    const fresh = images.filter((f) => !shown.has(f.name.toLowerCase()));
    if (duplicates.length === 1) {
      this.notifier.showInfo('Duplicate Photo', `Photo "${duplicates[0].name}" already exists and was skipped.`);
    } else if (duplicates.length > 1) {
      this.notifier.showInfo('Duplicate Photos', `${duplicates.length} duplicate photos were skipped.`);
    }
    if (fresh.length === 0) return;

    const databaseMode = this.isDatabaseMode();
    const made = this.addPlaceholders(fresh.map((f) => ({ name: f.name, key: f.name })));
    const generation = this.importGeneration;
    const cancelled = () => this.importGeneration !== generation;
    let count = 0;
    let next = 0;

    const uploadOne = async (file: File, pendingId: string): Promise<void> => {
      try {
        if (databaseMode) {
          const photo = await photoLibrary.uploadPhoto(file);
          if (photo && cancelled()) {
            void this.discardImportedPhoto(photo.id);
            return;
          }
          if (photo) {
            if (this.isCancelledName(file.name) || this.isCancelledName(photo.original_name)) {
              this.resolvePlaceholder({ pendingId, filename: file.name });
              void this.discardImportedPhoto(photo.id);
            } else if (this.addImportedPhoto(photo)) {
              count += 1;
              this.resolvePlaceholder({ pendingId, filename: file.name });
            }
            return;
          }
        } else {
          const id = await this.addMemoryPhoto(file);
          if (id && (cancelled() || this.isCancelledName(file.name))) {
            this.removeMemoryPhoto(id);
            this.resolvePlaceholder({ pendingId, filename: file.name });
            return;
          }
          if (id) {
            count += 1;
            this.resolvePlaceholder({ pendingId, filename: file.name });
            return;
          }
        }
        if (cancelled()) return;
        this.notifier.showError('Upload Failed', `Failed to upload ${file.name}`);
        this.resolvePlaceholder({ pendingId, filename: file.name });
      } catch {
        this.notifier.showError('Upload Failed', `Failed to upload ${file.name}`);
        this.resolvePlaceholder({ pendingId, filename: file.name });
      }
    };

    const worker = async (): Promise<void> => {
      while (next < fresh.length && !cancelled()) {
        const i = next++;
        await uploadOne(fresh[i], made[i].id);
      }
    };
    await Promise.all(Array.from({ length: Math.min(IMPORT_BATCH_SIZE, fresh.length) }, worker));
    if (count > 0) this.notifier.showInfo('Upload Complete', `Successfully uploaded ${count} photos.`);
  }

  // ---- road 3: files dropped on the window ----

  async handleDrop(payload: unknown): Promise<void> {
    if (this.isProcessingDrop) return;
    this.isProcessingDrop = true;
    try {
      const shown = this.shownNamesLower();
      const paths = dropPaths(payload)
        .filter(hasSupportedExtension)
        .filter((p) => !shown.has((baseName(p) || 'unknown').toLowerCase()));
      if (paths.length === 0) return;
      try {
        this.cancelledNames.clear();
        this.addPlaceholders(paths.map((p) => ({ name: baseName(p) || 'unknown', key: p })));
        await this.importPaths(paths);
      } catch {
        this.notifier.showError('Upload Failed', 'Failed to process dropped files');
      }
    } finally {
      this.isProcessingDrop = false;
    }
  }

  // ---- phone upload ----

  async startPhoneUpload(): Promise<void> {
    const { isServerRunning, isStartingServer } = this.snapshot.phone;
    if (isServerRunning || isStartingServer) return;
    const run = ++this.phoneRun;
    const stillThisRun = () => run === this.phoneRun && !this.disposed;
    this.setPhone({ isStartingServer: true, showQrBlock: true, qrImageUrl: '' });
    try {
      await invoke('start_http_server', { port: UPLOAD_SERVER_PORT });
      if (!stillThisRun()) return;
      this.setPhone({ isServerRunning: true });
      this.notifier.showInfo('Mobile Upload Ready', 'Server is running...');
      await new Promise((resolve) => setTimeout(resolve, QR_DELAY_MS));
      if (!stillThisRun()) return;
      const qr = await invoke<string>('get_server_qr_code');
      if (!stillThisRun()) return;
      this.setPhone({ qrImageUrl: typeof qr === 'string' ? qr : '', isStartingServer: false });
    } catch (error) {
      if (!stillThisRun()) return;
      this.notifier.showError('Failed to start mobile upload', errorText(error));
      this.setPhone({ isServerRunning: false, showQrBlock: false, isStartingServer: false });
    }
  }

  async stopPhoneUpload(): Promise<void> {
    this.phoneRun += 1;
    try {
      await invoke('stop_http_server');
      this.notifier.showInfo('Mobile Upload Stopped', 'Mobile upload server has been stopped');
    } catch {
      this.notifier.showError('Stop Server Failed', 'Failed to stop mobile upload server');
    }
    this.setPhone({ showQrBlock: false, qrImageUrl: '', isServerRunning: false, isStartingServer: false });
  }

  // Listens to the upload events exactly while the server runs.
  private followServer(running: boolean): void {
    if (running && !this.disposed && !this.phoneListening) {
      this.phoneListening = true;
      const subscription = ++this.phoneSubscription;
      const keep = (release: UnlistenFn) => {
        if (this.phoneSubscription === subscription) this.phoneRelease.push(release);
        else release();
      };
      listen<UploadEvent>('file-upload-started', (e) => this.onUploadStarted(e.payload)).then(keep, (error) =>
        console.error('Failed to listen for phone uploads:', error),
      );
      listen<UploadEvent>('file-uploaded', (e) => void this.onUploaded(e.payload)).then(keep, (error) =>
        console.error('Failed to listen for phone uploads:', error),
      );
    } else if ((!running || this.disposed) && this.phoneListening) {
      this.phoneListening = false;
      this.phoneSubscription += 1;
      for (const release of this.phoneRelease.splice(0)) release();
    }
  }

  onUploadStarted(payload: UploadEvent): void {
    try {
      const fileId = text(payload?.file_id);
      const filename = text(payload?.filename);
      const filePath = text(payload?.file_path);
      const item = placeholder(filename || baseName(filePath) || 'uploading');
      for (const value of [fileId, filename, filePath, baseName(filename), baseName(filePath)]) {
        if (isBlank(value)) continue;
        this.pendingByKey.set(value, item.id);
        const key = nameKey(value);
        if (key) this.pendingByKey.set(key, item.id);
      }
      this.update({ pendingItems: [item, ...this.snapshot.pendingItems] });
      const timer = setTimeout(() => {
        this.phoneTimers.delete(item.id);
        if (!this.snapshot.pendingItems.some((p) => p.id === item.id)) return;
        this.removePlaceholder(item.id);
        this.notifier.showError('Upload Failed', `Failed to receive ${item.name} from the phone`);
      }, PHONE_UPLOAD_TIMEOUT_MS);
      this.phoneTimers.set(item.id, timer);
    } catch {
      // A malformed event only costs its placeholder.
    }
  }

  async onUploaded(payload: UploadEvent): Promise<void> {
    const generation = this.importGeneration;
    const fileId = text(payload?.file_id);
    const filename = text(payload?.filename);
    const filePath = text(payload?.file_path);

    let pendingId: string | undefined;
    for (const key of [fileId, nameKey(fileId), filename, nameKey(filename), filePath, nameKey(filePath)]) {
      if (!key) continue;
      pendingId = this.pendingByKey.get(key);
      if (pendingId) break;
    }
    if (pendingId) {
      // The file has arrived: its import, however long, decides what becomes of the placeholder.
      clearTimeout(this.phoneTimers.get(pendingId));
      this.phoneTimers.delete(pendingId);
      for (const value of [fileId, filename, filePath, baseName(filename), baseName(filePath)]) {
        if (isBlank(value)) continue;
        this.pendingByKey.set(value, pendingId);
        const key = nameKey(value);
        if (key) this.pendingByKey.set(key, pendingId);
      }
      const rename = filename || baseName(filePath);
      const id = pendingId;
      if (rename && this.snapshot.pendingItems.some((p) => p.id === id && (p.name === 'uploading' || p.name === ''))) {
        this.update({ pendingItems: this.snapshot.pendingItems.map((p) => (p.id === id ? { ...p, name: rename } : p)) });
      }
    }
    const resolve = () =>
      this.resolvePlaceholder({ pendingId, fileId: fileId || undefined, filename: filename || undefined, filepath: filePath || undefined });
    const cancelled = () =>
      this.importGeneration !== generation || this.isCancelledName(filename) || this.isCancelledName(filePath);

    if (this.isDatabaseMode()) {
      try {
        const args: Record<string, unknown> = { filePath, removeSource: true };
        if (filename !== '') args.originalName = filename;
        const photo = await invoke<Photo>('import_photo_from_path', args);
        if (cancelled() || this.isCancelledName(photo.original_name)) {
          resolve();
          void this.discardImportedPhoto(photo.id);
          return;
        }
        this.addImportedPhoto(photo);
        this.notifier.showInfo('Photo Uploaded', 'Photo uploaded from mobile device');
        resolve();
      } catch (error) {
        this.notifier.showError('Upload Failed', `Failed to process uploaded photo: ${errorText(error)}`);
        resolve();
      }
      return;
    }

    // Memory mode: the file's bytes come through the back end, never from a URL.
    let file: File;
    try {
      const base64 = await invoke<string>('read_file_as_base64', { filePath });
      file = new File([base64ToBytes(typeof base64 === 'string' ? base64 : '')], filename || baseName(filePath), {
        type: imageTypeOf(filePath),
      });
    } catch (error) {
      this.notifier.showError('Upload Failed', `Failed to process uploaded photo: ${errorText(error)}`);
      resolve();
      return;
    }
    const id = await this.addMemoryPhoto(file);
    if (id === null) {
      this.notifier.showError('Upload Failed', 'Failed to add photo to memory');
    } else if (cancelled()) {
      this.removeMemoryPhoto(id);
    } else {
      this.notifier.showInfo('Photo Uploaded', 'Photo uploaded from mobile device (memory only)');
    }
    resolve();
  }
}
