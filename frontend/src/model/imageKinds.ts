// Picture kinds: the MIME type a file's first bytes or its name's extension
// stand for, for files that bypass the back end's decoder (memory mode) and for
// the data URL of a print's original.

// Leading bytes of each kind; null matches any byte.
const SIGNATURES: ReadonlyArray<readonly [ReadonlyArray<number | null>, string]> = [
  [[0xff, 0xd8, 0xff], 'image/jpeg'],
  [[0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'image/png'],
  [[0x47, 0x49, 0x46, 0x38], 'image/gif'], // "GIF8"
  [[0x42, 0x4d], 'image/bmp'], // "BM"
  [[0x49, 0x49, 0x2a, 0x00], 'image/tiff'], // little-endian
  [[0x4d, 0x4d, 0x00, 0x2a], 'image/tiff'], // big-endian
  [[0x52, 0x49, 0x46, 0x46, null, null, null, null, 0x57, 0x45, 0x42, 0x50], 'image/webp'], // "RIFF", size, "WEBP"
];

// Extensions as the file names carry them, lower-cased. HEIC and HEIF arrive from
// phones but are never imported from a path.
const EXTENSION_TYPES: ReadonlyMap<string, string> = new Map([
  ['jpg', 'image/jpeg'],
  ['jpeg', 'image/jpeg'],
  ['png', 'image/png'],
  ['gif', 'image/gif'],
  ['bmp', 'image/bmp'],
  ['webp', 'image/webp'],
  ['tif', 'image/tiff'],
  ['tiff', 'image/tiff'],
  ['heic', 'image/heic'],
  ['heif', 'image/heif'],
]);
const PHONE_ONLY = new Set(['heic', 'heif']);

/** Extensions of the files the import roads take. */
export const SUPPORTED_EXTENSIONS: readonly string[] = [...EXTENSION_TYPES.keys()].filter((e) => !PHONE_ONLY.has(e));

/** The text after the last "." of a path, lower-cased; "" without one. */
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot >= 0 ? path.slice(dot + 1).toLowerCase() : '';
}

export function hasSupportedExtension(path: string): boolean {
  return SUPPORTED_EXTENSIONS.includes(extensionOf(path));
}

/** The MIME type of an extension or stored format token ("jpg", "TIFF"), if it is a picture's. */
export function imageTypeOfExtension(extension: string | null | undefined): string | undefined {
  return EXTENSION_TYPES.get((extension ?? '').toLowerCase());
}

/** The first twelve bytes of a base64 text; none when it is not base64. */
export function leadingBytes(base64: string): number[] {
  try {
    return Array.from(atob(base64.slice(0, 16)), (c) => c.charCodeAt(0));
  } catch {
    return [];
  }
}

/** The MIME type the bytes begin like, or null for no picture kind the library takes. */
export function imageTypeOfContent(bytes: ArrayLike<number>): string | null {
  for (const [signature, type] of SIGNATURES) {
    if (signature.length <= bytes.length && signature.every((b, i) => b === null || bytes[i] === b)) return type;
  }
  return null;
}

/** Whether a base64 data URL's bytes begin like a picture file of a supported kind. */
export function isImageDataUrl(dataUrl: string): boolean {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || !dataUrl.slice(0, comma).endsWith(';base64')) return false;
  return imageTypeOfContent(leadingBytes(dataUrl.slice(comma + 1))) !== null;
}
