// Constants and name rules shared by the import roads and the phone upload.

export const IMPORT_BATCH_SIZE = 6;

// The last piece of a path (either separator), trimmed; "" for a blank text or a trailing separator.
export function baseName(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  const pieces = trimmed.split(/[\\/]/);
  return pieces[pieces.length - 1].trim();
}

// Names match when their keys are equal: base name, NFC, lower case.
export function nameKey(text: string | null | undefined): string {
  if (typeof text !== 'string') return '';
  return baseName(text).normalize('NFC').toLowerCase();
}

// "pending_" + epoch milliseconds + "_" + six random base-36 characters.
export function makePendingId(): string {
  let random = '';
  while (random.length < 6) random += Math.random().toString(36).slice(2);
  return `pending_${Date.now()}_${random.slice(0, 6)}`;
}
