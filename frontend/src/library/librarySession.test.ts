import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { photo } from '../../test/photos';
import type { Photo } from '../model/photo';

type SessionModule = typeof import('./librarySession');
type StoreModule = typeof import('./photoStore');

let bridge: FakeBridge;
let S: SessionModule;
let store: StoreModule;
let session: InstanceType<SessionModule['LibrarySession']>;
const toasts: string[] = [];
// Slow machines under load: file reads and answers may take a while.
const waitLong = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 10_000 });
/** Waits until `cmd` has been sent `n` times in all. */
const calledTimes = (cmd: string, n: number) => waitLong(() => expect(bridge.callsOf(cmd)).toHaveLength(n));

/** A fresh page whose first photo list is `photos` (an answer, or how it fails). */
async function freshPage(photos: unknown): Promise<void> {
  vi.resetModules();
  bridge = installFakeBridge();
  bridge.on('get_all_photos', photos);
  S = await import('./librarySession');
  store = await import('./photoStore');
  await store.photoLibrary.loadPhotos(true);
  session = new S.LibrarySession();
  toasts.length = 0;
  session.setNotifier({
    showInfo: (t, m) => toasts.push(`info ${t}: ${m}`),
    showError: (t, m) => toasts.push(`error ${t}: ${m}`),
  });
}
const withoutDatabase = () => Promise.reject("state not managed for field 'db'");

// A fresh page: the photo list and the session start empty.
beforeEach(() => freshPage({ photos: [], total_count: 0, total_size: 0 }));

afterEach(() => {
  session.dispose();
  vi.useRealTimers();
});

const shownIds = () => store.photoLibrary.getSnapshot().photos.map((p) => p.id);
const pendingNames = () => session.getSnapshot().pendingItems.map((p) => p.name);
const fromPath = (path: string, id: string): Photo => photo(id, path.split('/').pop());

describe('picker and drop roads', () => {
  it('sends fourteen paths as batches of 6, 6 and 2, one after another', async () => {
    const paths = Array.from({ length: 14 }, (_, i) => `/in/p${i}.jpg`);
    bridge.on('select_photo_files', paths).defer('import_photos_batch');
    const road = session.openAddPhotos();
    await calledTimes('import_photos_batch', 1);
    expect(pendingNames()).toHaveLength(14);
    for (const [i, size] of [6, 6, 2].entries()) {
      await calledTimes('import_photos_batch', i + 1);
      const pending = bridge.pending('import_photos_batch');
      expect(pending).toHaveLength(1);
      const sent = (pending[0].args as { filePaths: string[] }).filePaths;
      expect(sent).toHaveLength(size);
      pending[0].resolve(sent.map((p, i) => fromPath(p, `${p}-${i}`)));
    }
    await road;
    expect(bridge.callsOf('import_photos_batch').map((c) => (c.args as { filePaths: string[] }).filePaths.length)).toEqual([6, 6, 2]);
    expect(pendingNames()).toEqual([]);
    expect(shownIds()).toHaveLength(14);
    expect(toasts).toEqual(['info Upload Complete: Successfully uploaded 14 photos.']);
  });

  it('counts leftovers by name as a multiset and imports each one alone', async () => {
    // Two files named a.jpg in different folders; the batch answers only one of them.
    const paths = ['/x/a.jpg', '/y/a.jpg', '/x/b.jpg'];
    bridge
      .on('import_photos_batch', [photo('1', 'a.jpg'), photo('2', 'b.jpg')])
      .on('import_photo_from_path', (args: Record<string, unknown>) => {
        if (args.filePath === '/y/a.jpg') return Promise.reject('Failed to import photo: IO error: gone');
        throw new Error('unexpected path');
      });
    session['addPlaceholders'](paths.map((p) => ({ name: p.split('/').pop()!, key: p })));
    await session.importPaths(paths);
    expect(bridge.callsOf('import_photo_from_path').map((c) => c.args)).toEqual([{ filePath: '/y/a.jpg' }]);
    expect(toasts).toEqual([
      'error Import Failed: a.jpg: Failed to import photo: IO error: gone',
      'info Upload Complete: Successfully uploaded 2 photos.',
    ]);
    expect(pendingNames()).toEqual([]);
  });

  it('falls back to single imports when the batch call fails, and counts only kept photos', async () => {
    bridge
      .on('import_photos_batch', () => Promise.reject('Failed to batch import photos: disk full'))
      .on('import_photo_from_path', (args: Record<string, unknown>) => photo(String(args.filePath), String(args.filePath).split('/').pop()));
    session.cancelNames(['b.jpg']);
    await session.importPaths(['/in/a.jpg', '/in/b.jpg', '/in/c.jpg']);
    expect(bridge.callsOf('import_photo_from_path')).toHaveLength(3);
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: '/in/b.jpg' }]);
    expect(shownIds()).toEqual(['/in/c.jpg', '/in/a.jpg']);
    expect(toasts).toEqual(['info Upload Complete: Successfully uploaded 2 photos.']);
  });

  it('Remove All while a batch is pending: no further batch, late photos deleted again', async () => {
    const paths = Array.from({ length: 8 }, (_, i) => `/in/p${i}.jpg`);
    bridge.on('select_photo_files', paths).defer('import_photos_batch');
    const road = session.openAddPhotos();
    await calledTimes('import_photos_batch', 1);
    session.cancelImports();
    expect(pendingNames()).toEqual([]);
    const [first] = bridge.pending('import_photos_batch');
    first.resolve([photo('late1', 'p0.jpg'), photo('late2', 'p1.jpg')]);
    await road;
    expect(bridge.callsOf('import_photos_batch')).toHaveLength(1);
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: 'late1' }, { photoId: 'late2' }]);
    expect(shownIds()).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('a placeholder removed by the operator: its photo is deleted when it arrives', async () => {
    bridge.on('select_photo_files', ['/in/a.jpg', '/in/b.jpg']).defer('import_photos_batch');
    const road = session.openAddPhotos();
    await calledTimes('import_photos_batch', 1);
    const a = session.getSnapshot().pendingItems.find((p) => p.name === 'a.jpg')!;
    session.cancelPlaceholder(a);
    expect(pendingNames()).toEqual(['b.jpg']);
    bridge.pending('import_photos_batch')[0].resolve([photo('A', 'a.jpg'), photo('B', 'b.jpg')]);
    await road;
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: 'A' }]);
    expect(shownIds()).toEqual(['B']);
    expect(pendingNames()).toEqual([]);
  });

  it('picker duplicates and answers that import nothing', async () => {
    store.photoLibrary.addPhotoToState(photo('old', 'Beach.JPG'));
    const cases: { answer: unknown; toasts: string[]; chooser: boolean }[] = [
      { answer: ['/in/beach.jpg'], toasts: ['info Duplicate Photos: All selected photos already exist.'], chooser: false },
      { answer: ['/in/notes.txt'], toasts: [], chooser: false },
      { answer: [], toasts: [], chooser: true },
      { answer: null, toasts: [], chooser: true },
    ];
    for (const c of cases) {
      toasts.length = 0;
      const chooser = vi.fn();
      session.setFileChooser(chooser);
      bridge.on('select_photo_files', c.answer);
      await session.openAddPhotos();
      expect(toasts).toEqual(c.toasts);
      expect(chooser).toHaveBeenCalledTimes(c.chooser ? 1 : 0);
    }
    expect(bridge.callsOf('import_photos_batch')).toHaveLength(0);
  });

  it('drops: payload shapes, filters, and a second drop while one is imported', async () => {
    expect(S.dropPaths({ paths: ['/a.jpg'], position: { x: 1, y: 2 } })).toEqual(['/a.jpg']);
    expect(S.dropPaths(['/a.jpg', 3])).toEqual(['/a.jpg']);
    expect(S.dropPaths({ files: ['/f.png'] })).toEqual(['/f.png']);
    expect(S.dropPaths({ file_paths: ['/g.png'] })).toEqual(['/g.png']);
    expect(S.dropPaths({ one: '/h.png', n: 2 })).toEqual(['/h.png']);

    bridge.defer('import_photos_batch');
    const first = session.handleDrop({ paths: ['/d/a.jpg', '/d/readme.txt'] });
    await calledTimes('import_photos_batch', 1);
    await session.handleDrop({ paths: ['/d/b.jpg'] });
    expect(bridge.callsOf('import_photos_batch').map((c) => c.args)).toEqual([{ filePaths: ['/d/a.jpg'] }]);
    bridge.pending('import_photos_batch')[0].resolve([photo('a', 'a.jpg')]);
    await first;
    const second = session.handleDrop({ paths: ['/d/b.jpg'] });
    await calledTimes('import_photos_batch', 2);
    expect(bridge.pending('import_photos_batch').map((c) => c.args)).toEqual([{ filePaths: ['/d/b.jpg'] }]);
    bridge.pending('import_photos_batch')[0].resolve([]);
    bridge.on('import_photo_from_path', photo('b', 'b.jpg'));
    await second;
    expect(shownIds()).toEqual(['b', 'a']);
  });
});

describe('picker without a database', () => {
  it('keeps picked files in the page, read through the back end', async () => {
    session.dispose();
    await freshPage(withoutDatabase);
    bridge
      .on('select_photo_files', ['/in/a.png', '/in/b.jpg', '/in/notes.jpg'])
      .on('read_file_as_base64', (args: Record<string, unknown>) => {
        if (args.filePath === '/in/b.jpg') return Promise.reject('Failed to read file /in/b.jpg: denied');
        // A text file named .jpg never becomes a photo; the PNG signature does.
        return args.filePath === '/in/notes.jpg' ? btoa('not a picture\n') : 'iVBORw0KGgo=';
      });
    await session.openAddPhotos();
    expect(session.getSnapshot().memoryPhotos.map((p) => [p.id, p.name, p.format])).toEqual([['memory_1', 'a.png', 'png']]);
    expect(pendingNames()).toEqual([]);
    expect(bridge.callsOf('import_photos_batch')).toHaveLength(0);
    expect(toasts).toEqual([
      'error Import Failed: b.jpg: Failed to read file /in/b.jpg: denied',
      'error Import Failed: notes.jpg: Failed to add photo to memory',
      'info Upload Complete: Successfully uploaded 1 photos.',
    ]);
  });
});

describe('browser file input', () => {
  const file = (name: string, type = 'image/jpeg') => new File(['xyz'], name, { type });

  it('uploads at most six at a time with the request shape the back end reads', async () => {
    bridge.defer('upload_photo');
    const files = Array.from({ length: 8 }, (_, i) => file(`f${i}.jpg`));
    const road = session.importBrowserFiles(files);
    await waitLong(() => expect(bridge.pending('upload_photo')).toHaveLength(6));
    expect(bridge.pending('upload_photo')[0].args).toEqual({ request: { original_name: 'f0.jpg', data: 'eHl6', format: 'jpeg' } });
    bridge.pending('upload_photo')[0].resolve(photo('u0', 'f0.jpg'));
    await waitLong(() => expect(bridge.callsOf('upload_photo')).toHaveLength(7));
    await waitLong(async () => {
      for (const next of bridge.pending('upload_photo')) {
        const name = (next.args as { request: { original_name: string } }).request.original_name;
        if (name === 'f3.jpg') next.reject('Failed to upload photo: Image processing error: bad');
        else next.resolve(photo(`u-${name}`, name));
      }
      expect(bridge.callsOf('upload_photo')).toHaveLength(8);
      expect(bridge.pending('upload_photo')).toHaveLength(0);
    });
    await road;
    expect(bridge.callsOf('upload_photo')).toHaveLength(8);
    expect(toasts).toEqual(['error Upload Failed: Failed to upload f3.jpg', 'info Upload Complete: Successfully uploaded 7 photos.']);
    // A failed upload is a toast: the library stays in database mode.
    expect(session.isDatabaseMode()).toBe(true);
    expect(pendingNames()).toEqual([]);
  });

  it('refuses non-images and skips duplicates with the right toasts', async () => {
    store.photoLibrary.addPhotoToState(photo('1', 'a.jpg'));
    store.photoLibrary.addPhotoToState(photo('2', 'b.jpg'));
    const cases = [
      { files: [file('n.txt', 'text/plain')], toasts: ['error No valid image files: Please select image files only.'] },
      { files: [file('A.jpg')], toasts: ['info Duplicate Photo: Photo "A.jpg" already exists and was skipped.'] },
      { files: [file('a.jpg'), file('b.jpg')], toasts: ['info Duplicate Photos: 2 duplicate photos were skipped.'] },
    ];
    for (const c of cases) {
      toasts.length = 0;
      await session.importBrowserFiles(c.files);
      expect(toasts).toEqual(c.toasts);
    }
    expect(bridge.callsOf('upload_photo')).toHaveLength(0);
  });
});

describe('phone upload', () => {
  const started = { file_id: 'f1', filename: 'IMG_1.jpg', file_path: '/up/f1.jpg', start_time: 't' };
  const uploaded = { file_id: 'f1', filename: 'IMG_1.jpg', file_path: '/up/f1.jpg', upload_time: 't' };

  async function startServer(): Promise<void> {
    vi.useFakeTimers();
    bridge.on('start_http_server', 'http://localhost:9181').on('get_server_qr_code', 'data:image/png;base64,QR');
    const run = session.startPhoneUpload();
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    vi.useRealTimers();
  }

  it('starts on port 9181, shows the QR code after one second, listens only while running', async () => {
    vi.useFakeTimers();
    bridge.on('start_http_server', 'http://localhost:9181').on('get_server_qr_code', 'data:image/png;base64,QR');
    const run = session.startPhoneUpload();
    await vi.advanceTimersByTimeAsync(999);
    expect(bridge.callsOf('start_http_server').map((c) => c.args)).toEqual([{ port: 9181 }]);
    expect(session.getSnapshot().phone).toEqual({ isServerRunning: true, isStartingServer: true, showQrBlock: true, qrImageUrl: '' });
    expect(toasts).toEqual(['info Mobile Upload Ready: Server is running...']);
    expect(bridge.callsOf('get_server_qr_code')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(session.getSnapshot().phone.qrImageUrl).toBe('data:image/png;base64,QR');
    expect(bridge.listenerCount('file-uploaded')).toBe(1);
    expect(bridge.listenerCount('file-upload-started')).toBe(1);
    await session.startPhoneUpload();
    expect(bridge.callsOf('start_http_server')).toHaveLength(1);
    await session.stopPhoneUpload();
    expect(bridge.listenerCount('file-uploaded')).toBe(0);
    expect(session.getSnapshot().phone).toEqual({ isServerRunning: false, isStartingServer: false, showQrBlock: false, qrImageUrl: '' });
  });

  it('a failed QR request returns to idle with the back end text', async () => {
    vi.useFakeTimers();
    bridge.on('get_server_qr_code', () => Promise.reject('HTTP server not started'));
    const run = session.startPhoneUpload();
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(toasts.at(-1)).toBe('error Failed to start mobile upload: HTTP server not started');
    expect(session.getSnapshot().phone.showQrBlock).toBe(false);
    expect(bridge.listenerCount('file-uploaded')).toBe(0);
  });

  it('imports an uploaded file with removeSource; originalName left out when empty', async () => {
    await startServer();
    bridge.defer('import_photo_from_path');
    bridge.emit('file-upload-started', started);
    expect(pendingNames()).toEqual(['IMG_1.jpg']);
    bridge.emit('file-uploaded', uploaded);
    bridge.emit('file-uploaded', { ...uploaded, file_id: 'f2', filename: '', file_path: '/up/f2.png' });
    await calledTimes('import_photo_from_path', 2);
    expect(bridge.pending('import_photo_from_path').map((c) => c.args)).toEqual([
      { filePath: '/up/f1.jpg', originalName: 'IMG_1.jpg', removeSource: true },
      { filePath: '/up/f2.png', removeSource: true },
    ]);
    bridge.pending('import_photo_from_path')[0].resolve(photo('P1', 'IMG_1.jpg'));
    await waitLong(() => expect(shownIds()).toEqual(['P1']));
    expect(pendingNames()).toEqual([]);
    expect(toasts.at(-1)).toBe('info Photo Uploaded: Photo uploaded from mobile device');
    bridge.pending('import_photo_from_path')[0].reject('Failed to import photo: Image processing error: not an image');
    await waitLong(() => expect(toasts.at(-1)).toBe('error Upload Failed: Failed to process uploaded photo: Failed to import photo: Image processing error: not an image'));
  });

  // Both files keep their placeholders until the first photo of that name arrives; the second
  // photo still arrives and is listed, whichever event comes first.
  it.each([
    { order: 'each file imported before the next arrives', events: ['started f1', 'started f2', 'uploaded f1', 'answer f1', 'uploaded f2', 'answer f2'] },
    { order: 'both files arrived before either import answers', events: ['started f1', 'started f2', 'uploaded f1', 'uploaded f2', 'answer f1', 'answer f2'] },
  ])('two phone uploads named alike: $order', async ({ events }) => {
    await startServer();
    bridge.defer('import_photo_from_path');
    const file = (id: string) => ({ file_id: id, filename: 'IMG_1.jpg', file_path: `/up/${id}.jpg` });
    const seen: string[][] = [];
    for (const event of events) {
      const [what, id] = event.split(' ');
      if (what === 'started') bridge.emit('file-upload-started', file(id));
      if (what === 'uploaded') {
        bridge.emit('file-uploaded', file(id));
        await waitLong(() => expect(bridge.pending('import_photo_from_path').some((c) => (c.args as { filePath: string }).filePath === `/up/${id}.jpg`)).toBe(true));
      }
      if (what === 'answer') {
        const call = bridge.pending('import_photo_from_path').find((c) => (c.args as { filePath: string }).filePath === `/up/${id}.jpg`)!;
        call.resolve(photo(`P-${id}`, 'IMG_1.jpg'));
        await waitLong(() => expect(shownIds()).toContain(`P-${id}`));
      }
      seen.push(pendingNames());
    }
    expect(seen.slice(0, 2)).toEqual([['IMG_1.jpg'], ['IMG_1.jpg', 'IMG_1.jpg']]);
    // The first photo of the name clears every placeholder of it.
    expect(seen[events.indexOf('answer f1')]).toEqual([]);
    expect(shownIds()).toEqual(['P-f2', 'P-f1']);
    expect(bridge.callsOf('import_photo_from_path').map((c) => c.args)).toEqual(
      events.filter((e) => e.startsWith('uploaded')).map((e) => ({ filePath: `/up/${e.split(' ')[1]}.jpg`, originalName: 'IMG_1.jpg', removeSource: true })),
    );
    expect(toasts.slice(1)).toEqual(['info Photo Uploaded: Photo uploaded from mobile device', 'info Photo Uploaded: Photo uploaded from mobile device']);
    expect(bridge.callsOf('delete_photo')).toHaveLength(0);
  });

  it('Remove All while an upload is imported: the photo is deleted when it arrives', async () => {
    await startServer();
    bridge.defer('import_photo_from_path');
    bridge.emit('file-upload-started', started);
    bridge.emit('file-uploaded', uploaded);
    await calledTimes('import_photo_from_path', 1);
    session.cancelImports();
    bridge.pending('import_photo_from_path')[0].resolve(photo('P1', 'IMG_1.jpg'));
    await calledTimes('delete_photo', 1);
    expect(bridge.callsOf('delete_photo').map((c) => c.args)).toEqual([{ photoId: 'P1' }]);
    expect(shownIds()).toEqual([]);
  });

  it('a placeholder whose file never arrives goes after a bounded wait, with an error toast', async () => {
    await startServer();
    vi.useFakeTimers();
    bridge.emit('file-upload-started', started);
    bridge.emit('file-upload-started', { ...started, file_id: 'f9', filename: 'big.jpg', file_path: '/up/f9.jpg' });
    bridge.emit('file-uploaded', uploaded);
    await vi.advanceTimersByTimeAsync(S.PHONE_UPLOAD_TIMEOUT_MS - 1);
    expect(pendingNames()).toEqual(['big.jpg']);
    await vi.advanceTimersByTimeAsync(1);
    expect(pendingNames()).toEqual([]);
    expect(toasts.at(-1)).toBe('error Upload Failed: Failed to receive big.jpg from the phone');
  });

  it('a listener that arrives after start, stop and start again is released: each upload is handled once', async () => {
    // The first start's subscriptions complete only after the second start.
    const internals = (window as unknown as { __KORVALE_INTERNALS__: { listen: (...a: unknown[]) => Promise<unknown> } })
      .__KORVALE_INTERNALS__;
    const listen = internals.listen;
    const held: (() => void)[] = [];
    internals.listen = (...args) => new Promise((resolve) => held.push(() => resolve(listen(...args))));
    await startServer();
    internals.listen = listen;
    await session.stopPhoneUpload();
    await startServer();
    // Each late listen registers at once; only its release brings the count back to one.
    for (const complete of held) complete();
    expect(bridge.listenerCount('file-uploaded')).toBe(2);
    await waitLong(() => {
      expect(bridge.listenerCount('file-uploaded')).toBe(1);
      expect(bridge.listenerCount('file-upload-started')).toBe(1);
    });
    bridge.on('import_photo_from_path', photo('P1', 'IMG_1.jpg'));
    bridge.emit('file-upload-started', started);
    bridge.emit('file-uploaded', uploaded);
    await waitLong(() => expect(toasts.at(-1)).toBe('info Photo Uploaded: Photo uploaded from mobile device'));
    expect(bridge.callsOf('import_photo_from_path')).toHaveLength(1);
    expect(toasts.filter((t) => t.includes('Upload'))).toEqual([
      'info Mobile Upload Ready: Server is running...',
      'info Mobile Upload Stopped: Mobile upload server has been stopped',
      'info Mobile Upload Ready: Server is running...',
      'info Photo Uploaded: Photo uploaded from mobile device',
    ]);
  });

  it('a file that arrives near the end of the wait keeps its placeholder while it is imported: no failure toast', async () => {
    await startServer();
    vi.useFakeTimers();
    bridge.defer('import_photo_from_path');
    bridge.emit('file-upload-started', started);
    await vi.advanceTimersByTimeAsync(S.PHONE_UPLOAD_TIMEOUT_MS - 1000);
    bridge.emit('file-uploaded', uploaded);
    await vi.advanceTimersByTimeAsync(2000);
    expect(pendingNames()).toEqual(['IMG_1.jpg']);
    bridge.pending('import_photo_from_path')[0].resolve(photo('P1', 'IMG_1.jpg'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shownIds()).toEqual(['P1']);
    expect(pendingNames()).toEqual([]);
    expect(toasts.slice(1)).toEqual(['info Photo Uploaded: Photo uploaded from mobile device']);
  });

  it('memory mode holds while Library reopens: an upload finishing meanwhile is kept in memory', async () => {
    session.dispose();
    await freshPage(withoutDatabase);
    await startServer();
    // Reopening the panel asks for the list again; the upload finishes before the answer.
    bridge.defer('get_all_photos').on('read_file_as_base64', '/9j/4A==');
    const reload = store.photoLibrary.loadPhotos(true);
    bridge.emit('file-uploaded', uploaded);
    await waitLong(() => expect(session.getSnapshot().memoryPhotos).toHaveLength(1));
    expect(bridge.callsOf('import_photo_from_path')).toHaveLength(0);
    bridge.pending('get_all_photos')[0].reject("state not managed for field 'db'");
    await reload;
    expect(store.photoLibrary.getSnapshot().error).toBe("state not managed for field 'db'");
    // A load that succeeds ends memory mode.
    const retry = store.photoLibrary.refreshPhotos();
    expect(store.photoLibrary.getSnapshot().error).not.toBeNull();
    bridge.pending('get_all_photos')[0].resolve({ photos: [] });
    await retry;
    expect(store.photoLibrary.getSnapshot().error).toBeNull();
  });

  it('in memory mode reads the uploaded file through the back end, never as a URL', async () => {
    session.dispose();
    await freshPage(withoutDatabase);
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    await startServer();
    bridge.on('read_file_as_base64', '/9j/4A==');
    bridge.emit('file-uploaded', uploaded);
    await waitLong(() => expect(session.getSnapshot().memoryPhotos).toHaveLength(1));
    const memory = session.getSnapshot().memoryPhotos[0];
    expect(memory).toMatchObject({ id: 'memory_1', name: 'IMG_1.jpg', format: 'jpeg', file_size: 4 });
    expect(memory.dataUrl).toBe('data:image/jpeg;base64,/9j/4A==');
    expect(bridge.callsOf('read_file_as_base64').map((c) => c.args)).toEqual([{ filePath: '/up/f1.jpg' }]);
    expect(bridge.callsOf('import_photo_from_path')).toHaveLength(0);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(toasts.at(-1)).toBe('info Photo Uploaded: Photo uploaded from mobile device (memory only)');
  });
});
