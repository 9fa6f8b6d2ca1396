// Decoding a picture into an image element: the one decoder of the page, for the
// library's previews and the image code alike (no image library needed).

/** Decodes a URL (a data URL in practice) into an image element. */
export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Failed to load image'));
    image.src = url;
  });
}
