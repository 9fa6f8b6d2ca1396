// Recognises the picture formats the library takes by their first bytes, for files that
// bypass the back end's decoder (memory mode).

const SIGNATURES: Array<Array<number | null>> = [
  [0xff, 0xd8, 0xff], // JPEG
  [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], // PNG
  [0x47, 0x49, 0x46, 0x38], // GIF8
  [0x42, 0x4d], // BMP
  [0x49, 0x49, 0x2a, 0x00], // TIFF, little-endian
  [0x4d, 0x4d, 0x00, 0x2a], // TIFF, big-endian
  [0x52, 0x49, 0x46, 0x46, null, null, null, null, 0x57, 0x45, 0x42, 0x50], // RIFF....WEBP
];

/** Whether a data URL's bytes begin like a picture file of a supported format. */
export function isImageDataUrl(dataUrl: string): boolean {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || !dataUrl.slice(0, comma).endsWith(';base64')) return false;
  let head: string;
  try {
    head = atob(dataUrl.slice(comma + 1, comma + 1 + 16));
  } catch {
    return false;
  }
  return SIGNATURES.some((sig) => sig.length <= head.length && sig.every((b, i) => b === null || head.charCodeAt(i) === b));
}
