import { memo, useEffect, useState } from 'react';
import { Image as ImageIcon } from 'lucide-react';
import type { PhotoItem } from '../model/photo';
import { thumbnailCache } from './thumbnailCache';

export interface PhotoCardProps {
  photo: PhotoItem;
  className?: string;
  alt?: string;
  isPlaceholder?: boolean;
}

type Face = { kind: 'loading' } | { kind: 'missing' } | { kind: 'picture'; url: string };

function PhotoCardView({ photo, className, alt, isPlaceholder }: PhotoCardProps) {
  // The answer for one thumbnail path; an answer for an older path is not shown.
  const [read, setRead] = useState<{ path: string; url: string | null } | null>(null);
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  const { id, thumbnail_path: thumbnailPath } = photo;

  useEffect(() => {
    if (isPlaceholder || !id || !thumbnailPath) return;
    let live = true;
    thumbnailCache.getThumbnailFromFile(thumbnailPath).then(
      (url) => {
        if (live) setRead({ path: thumbnailPath, url });
      },
      (error: unknown) => {
        console.error('Error loading thumbnail for photo:', id, error);
        if (live) setRead({ path: thumbnailPath, url: null });
      },
    );
    return () => {
      live = false;
    };
  }, [id, thumbnailPath, isPlaceholder]);

  let face: Face = { kind: 'loading' };
  if (!id || !thumbnailPath) face = { kind: 'missing' };
  else if (read && read.path === thumbnailPath) {
    face = read.url && read.url !== brokenUrl ? { kind: 'picture', url: read.url } : { kind: 'missing' };
  }

  if (isPlaceholder) {
    return (
      <div className="flex h-full w-full items-center justify-center bg-gray-100">
        <span className="text-xs font-medium text-gray-500">Processing...</span>
      </div>
    );
  }
  if (face.kind === 'loading') {
    return (
      <div className="flex h-full w-full animate-pulse items-center justify-center bg-gray-100" data-face="loading">
        <ImageIcon size={24} className="text-gray-400" />
      </div>
    );
  }
  if (face.kind === 'missing') {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center bg-gray-50 text-gray-400" data-face="missing">
        <ImageIcon size={24} />
        <span className="mt-1 text-xs">No thumbnail</span>
      </div>
    );
  }
  return (
    <img
      src={face.url}
      alt={alt ?? photo.name}
      loading="lazy"
      className={className}
      draggable={false}
      onError={() => setBrokenUrl(face.url)}
    />
  );
}

// Redrawn only when what it shows can change; a shown thumbnail is never read again.
export const PhotoCard = memo(
  PhotoCardView,
  (a, b) =>
    a.photo.id === b.photo.id &&
    a.photo.thumbnail_path === b.photo.thumbnail_path &&
    a.className === b.className &&
    a.alt === b.alt &&
    a.isPlaceholder === b.isPlaceholder,
);
