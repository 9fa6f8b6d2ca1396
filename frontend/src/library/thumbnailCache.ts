// Data URLs of the back end's thumbnail and large-preview files, by path, in memory.
import { loadImageElement } from '../imageElement';
import { invoke } from '../shell';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import type { PhotoItem } from '../model/photo';
import { MM_PER_INCH } from '../model/units';

export const THUMBNAIL_CACHE_CONFIG = {
  maxAge: 86_400_000,
  cleanupInterval: 300_000,
  fileCacheMaxBytes: 167_772_160,
} as const;

interface CacheEntry {
  filePath: string;
  dataUrl: string;
  timestamp: number;
  fileSize: number;
}

export class ThumbnailCache {
  // Map order is the order of use: least recently used first.
  private readonly fileCache = new Map<string, CacheEntry>();
  private cleanupTimer: ReturnType<typeof setInterval> | null;

  constructor() {
    this.cleanupTimer = setInterval(() => this.cleanup(), THUMBNAIL_CACHE_CONFIG.cleanupInterval);
  }

  async getThumbnailFromFile(filePath: string): Promise<string | null> {
    const cached = this.fileCache.get(filePath);
    if (cached) {
      this.fileCache.delete(filePath);
      if (Date.now() - cached.timestamp < THUMBNAIL_CACHE_CONFIG.maxAge) {
        this.fileCache.set(filePath, cached);
        return cached.dataUrl;
      }
    }
    try {
      const base64 = await invoke<string>('read_file_as_base64', { filePath });
      if (typeof base64 !== 'string' || base64 === '') {
        console.warn('Thumbnail file is empty:', filePath);
        return null;
      }
      const dataUrl = `data:image/jpeg;base64,${base64}`;
      this.fileCache.delete(filePath);
      this.fileCache.set(filePath, { filePath, dataUrl, timestamp: Date.now(), fileSize: base64.length });
      this.evict();
      return dataUrl;
    } catch (error) {
      console.error('Failed to load thumbnail from file:', filePath, error);
      return null;
    }
  }

  async ensureLargeThumbnail(photo: PhotoItem, options: { force?: boolean } = {}): Promise<string | null> {
    const force = options.force ?? false;
    let path: string;
    try {
      path = await invoke<string>('get_large_thumbnail', { photoId: photo.id, force });
    } catch (error) {
      console.error('Failed to ensure large thumbnail:', error);
      return null;
    }
    if (typeof path !== 'string' || path === '') return null;
    if (force) this.clearFileCache(path);
    return this.getThumbnailFromFile(path);
  }

  clearFileCache(filePath: string | undefined | null): void {
    if (filePath) this.fileCache.delete(filePath);
  }

  destroy(): void {
    if (this.cleanupTimer !== null) clearInterval(this.cleanupTimer);
    this.cleanupTimer = null;
    this.fileCache.clear();
  }

  private evict(): void {
    let total = 0;
    for (const entry of this.fileCache.values()) total += entry.fileSize;
    for (const [path, entry] of this.fileCache) {
      if (total <= THUMBNAIL_CACHE_CONFIG.fileCacheMaxBytes) break;
      this.fileCache.delete(path);
      total -= entry.fileSize;
    }
  }

  private cleanup(): void {
    const now = Date.now();
    for (const [path, entry] of this.fileCache) {
      if (now - entry.timestamp > THUMBNAIL_CACHE_CONFIG.maxAge) this.fileCache.delete(path);
    }
  }
}

export const thumbnailCache = new ThumbnailCache();

export function cleanupThumbnailCache(): void {
  thumbnailCache.destroy();
}

export interface PreviewRequest {
  photo: PhotoItem;
  selectedFrameSize?: Pick<FrameSizeSelection, 'width_mm' | 'height_mm'> | null;
  selectedMatBoard?: MatBoardSelection | null;
  selectedMatWidth?: number | null;
  printSettings?: unknown;
}

export interface PreviewAnswer {
  success: boolean;
  imageUrl: string;
  /** The decoded picture of a preview that loads, for its users to take instead of decoding it again. */
  image?: HTMLImageElement;
  error?: string;
}

export function validatePreviewSettings(request: PreviewRequest): string[] {
  const { selectedFrameSize: frame, selectedMatBoard: board, selectedMatWidth: width } = request;
  const errors: string[] = [];
  if (frame && (!(frame.width_mm > 0) || !(frame.height_mm > 0))) errors.push('Invalid Frame Size dimensions');
  if (width !== undefined && width !== null && (!Number.isFinite(width) || width < 0)) {
    errors.push('Mat Width must be a valid number >= 0');
  }
  if (frame && board && typeof width === 'number' && width > 0) {
    const doubled = 2 * width * MM_PER_INCH;
    if (doubled >= frame.width_mm || doubled >= frame.height_mm) {
      errors.push('Mat Width is too large for the selected Frame Size');
    }
  }
  return errors;
}

function decode(source: string): Promise<HTMLImageElement | null> {
  return loadImageElement(source).catch((error: unknown) => {
    console.error('Preview Load: Failed to load image:', error);
    return null;
  });
}

// Checks the frame and mat choice and finds and decodes a photo's preview; never fails.
export async function loadPreviewImage(request: PreviewRequest): Promise<PreviewAnswer> {
  const photo = request.photo;
  try {
    const errors = validatePreviewSettings(request);
    if (errors.length > 0) return { success: false, imageUrl: photo.dataUrl, error: errors.join('; ') };
    let source: string | null = null;
    if (photo.dataUrl) source = photo.dataUrl;
    else if (photo.thumbnail_path) source = await thumbnailCache.getThumbnailFromFile(photo.thumbnail_path);
    const imageUrl = source || photo.dataUrl;
    const image = await decode(imageUrl);
    if (image) return { success: true, imageUrl, image };
    let error = 'No valid image data available';
    if ((source ?? '').startsWith('data:') || photo.dataUrl.startsWith('data:')) {
      error = 'Image data is corrupted or in an unsupported format';
    } else if (photo.thumbnail_path) {
      error = 'Thumbnail file is corrupted, missing, or in an unsupported format';
    }
    return { success: false, imageUrl, error };
  } catch (error) {
    console.error('Preview Load: Unexpected error:', error);
    return { success: false, imageUrl: photo.dataUrl, error: error instanceof Error ? error.message : 'Unknown error' };
  }
}
