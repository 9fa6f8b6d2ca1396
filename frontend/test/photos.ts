// Small fixtures for the library's tests.
import type { Photo } from '../src/model/photo';

export function photo(id: string, original_name = `${id}.jpg`, extra: Partial<Photo> = {}): Photo {
  return {
    id,
    original_name,
    file_path: `/lib/photos/${id}.jpg`,
    thumbnail_path: `/lib/photos/thum_${id}.jpg`,
    file_size: 1000,
    upload_time: '2026-01-01T00:00:00Z',
    last_selected_time: null,
    print_count: 0,
    last_print_time: null,
    print_score: null,
    width: 100,
    height: 80,
    format: 'jpg',
    ...extra,
  };
}
