import { describe, expect, it } from 'vitest';
import { baseName, nameKey } from './names';

describe('names', () => {
  it.each([
    ['  C:\\Users\\me\\Pictures\\IMG 1.JPG ', 'IMG 1.JPG', 'img 1.jpg'],
    ['/home/me/photo.png', 'photo.png', 'photo.png'],
    ['/ends/with/', '', ''],
    ['   ', '', ''],
    ['Cafe\u0301.jpg', 'Cafe\u0301.jpg', 'caf\u00e9.jpg'],
  ])('name of %j', (text, base, key) => {
    expect(baseName(text)).toBe(base);
    expect(nameKey(text)).toBe(key);
  });
});
