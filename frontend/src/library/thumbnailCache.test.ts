import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { loadPreviewImage, THUMBNAIL_CACHE_CONFIG, ThumbnailCache, validatePreviewSettings } from './thumbnailCache';
import type { PhotoItem } from '../model/photo';

const { maxAge, cleanupInterval, fileCacheMaxBytes } = THUMBNAIL_CACHE_CONFIG;
let bridge: FakeBridge;
let cache: ThumbnailCache;
let answers: Record<string, string>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  answers = {};
  bridge.on('read_file_as_base64', (args: Record<string, unknown>) => answers[String(args.filePath)] ?? 'QUJD');
  cache = new ThumbnailCache();
});

afterEach(() => {
  cache.destroy();
  vi.useRealTimers();
});

const reads = (path?: string) => bridge.callsOf('read_file_as_base64').filter((c) => !path || (c.args as { filePath: string }).filePath === path).length;

describe('thumbnail cache', () => {
  it('serves a path from memory for 24 hours counted from the read, even when used meanwhile', async () => {
    expect(await cache.getThumbnailFromFile('/t/a.jpg')).toBe('data:image/jpeg;base64,QUJD');
    await vi.advanceTimersByTimeAsync(maxAge - 1);
    await cache.getThumbnailFromFile('/t/a.jpg');
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await cache.getThumbnailFromFile('/t/a.jpg');
    expect(reads()).toBe(2);
  });

  it('evicts the least recently used entries above the bound; a re-read entry outlives older ones', async () => {
    const third = 'x'.repeat(fileCacheMaxBytes / 3);
    for (const p of ['/a', '/b', '/c', '/d']) answers[p] = third;
    await cache.getThumbnailFromFile('/a');
    await cache.getThumbnailFromFile('/b');
    await cache.getThumbnailFromFile('/c');
    await cache.getThumbnailFromFile('/a'); // /a is now the most recent
    await cache.getThumbnailFromFile('/d'); // over the bound: /b goes
    await cache.getThumbnailFromFile('/a');
    await cache.getThumbnailFromFile('/c');
    await cache.getThumbnailFromFile('/d');
    expect(reads('/a')).toBe(1);
    expect(reads('/c')).toBe(1);
    await cache.getThumbnailFromFile('/b');
    expect(reads('/b')).toBe(2);
  });

  it('an entry larger than the bound is answered but not kept; empty and failed reads are not kept', async () => {
    answers['/huge'] = 'y'.repeat(fileCacheMaxBytes + 4);
    expect(await cache.getThumbnailFromFile('/huge')).toHaveLength(fileCacheMaxBytes + 4 + 'data:image/jpeg;base64,'.length);
    answers['/empty'] = '';
    expect(await cache.getThumbnailFromFile('/empty')).toBeNull();
    bridge.on('read_file_as_base64', () => Promise.reject('Failed to read file /gone: No such file'));
    expect(await cache.getThumbnailFromFile('/gone')).toBeNull();
    for (const p of ['/huge', '/empty', '/gone']) await cache.getThumbnailFromFile(p);
    expect([reads('/huge'), reads('/empty'), reads('/gone')]).toEqual([2, 2, 2]);
  });

  it('the cleanup runs every five minutes and removes entries older than a day', async () => {
    await cache.getThumbnailFromFile('/old');
    await vi.advanceTimersByTimeAsync(maxAge - 60_000);
    await cache.getThumbnailFromFile('/new');
    const entries = () => (cache as unknown as { fileCache: Map<string, unknown> }).fileCache;
    await vi.advanceTimersByTimeAsync(60_000); // a cleanup at exactly one day: not yet older
    expect([...entries().keys()]).toEqual(['/old', '/new']);
    await vi.advanceTimersByTimeAsync(cleanupInterval);
    expect([...entries().keys()]).toEqual(['/new']);
    cache.destroy();
    expect(entries().size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('large previews: {photoId, force} sent; force reads the file again, without force the cache answers', async () => {
    bridge.on('get_large_thumbnail', '/lib/large_thum_p1.jpg');
    const item = { id: 'p1' } as PhotoItem;
    await cache.ensureLargeThumbnail(item);
    await cache.ensureLargeThumbnail(item);
    expect(reads('/lib/large_thum_p1.jpg')).toBe(1);
    await cache.ensureLargeThumbnail(item, { force: true });
    expect(reads('/lib/large_thum_p1.jpg')).toBe(2);
    expect(bridge.callsOf('get_large_thumbnail').map((c) => c.args)).toEqual([
      { photoId: 'p1', force: false },
      { photoId: 'p1', force: false },
      { photoId: 'p1', force: true },
    ]);
    bridge.on('get_large_thumbnail', () => Promise.reject('Failed to get large thumbnail: Database error: Query returned no rows'));
    expect(await cache.ensureLargeThumbnail(item)).toBeNull();
  });
});

describe('preview settings check', () => {
  const photo = { id: 'p', dataUrl: '' } as PhotoItem;
  const frame = { width_mm: 203.2, height_mm: 254 };
  const board = { name: 'Cream', color: '#f5f5dc', thickness_mm: 1.5, available_widths: [] };
  it.each([
    [{ selectedFrameSize: frame, selectedMatBoard: board, selectedMatWidth: 4 }, ['Mat Width is too large for the selected Frame Size']],
    [{ selectedFrameSize: frame, selectedMatBoard: null, selectedMatWidth: 4 }, []],
    [{ selectedFrameSize: frame, selectedMatBoard: board, selectedMatWidth: 3.99 }, []],
    [{ selectedFrameSize: { width_mm: 0, height_mm: 10 }, selectedMatBoard: board, selectedMatWidth: 1 }, ['Invalid Frame Size dimensions', 'Mat Width is too large for the selected Frame Size']],
    [{ selectedFrameSize: null, selectedMatWidth: -1 }, ['Mat Width must be a valid number >= 0']],
    [{ selectedFrameSize: null, selectedMatWidth: Number.NaN }, ['Mat Width must be a valid number >= 0']],
  ])('%o', (request, errors) => {
    expect(validatePreviewSettings({ photo, ...request })).toEqual(errors);
  });
});

describe('preview loading', () => {
  /** Image elements that decode data URLs unless their text says "bad". */
  class Decoder {
    static made = 0;
    crossOrigin = '';
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    naturalWidth = 0;
    set src(url: string) {
      Decoder.made++;
      const ok = url.startsWith('data:') && !url.includes('bad');
      this.naturalWidth = ok ? 40 : 0;
      void Promise.resolve().then(() => (ok ? this.onload : this.onerror)?.());
    }
  }
  beforeEach(() => {
    Decoder.made = 0;
    vi.stubGlobal('Image', Decoder);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const item = (dataUrl: string, thumbnail_path?: string): PhotoItem => ({ id: 'p', name: 'p.jpg', dataUrl, originalDataUrl: '', thumbnailDataUrl: '', thumbnail_path });

  it.each([
    ['a preview that decodes', item('data:image/jpeg;base64,good'), null],
    ['a data URL that does not decode', item('data:image/jpeg;base64,bad'), 'Image data is corrupted or in an unsupported format'],
    ['a thumbnail file that does not decode', item('', '/t/bad.jpg'), 'Image data is corrupted or in an unsupported format'],
    ['no thumbnail file to read', item('', '/t/empty.jpg'), 'Thumbnail file is corrupted, missing, or in an unsupported format'],
    ['nothing at all', item(''), 'No valid image data available'],
  ])('%s: answered once decoded, with the picture, or with its error', async (_, photo, error) => {
    answers['/t/bad.jpg'] = 'bad';
    answers['/t/empty.jpg'] = '';
    const answer = await loadPreviewImage({ photo });
    expect(answer.success).toBe(error === null);
    expect(answer.error).toBe(error ?? undefined);
    expect(answer.image?.naturalWidth).toBe(error === null ? 40 : undefined);
    expect(Decoder.made).toBeLessThanOrEqual(1);
  });
});
