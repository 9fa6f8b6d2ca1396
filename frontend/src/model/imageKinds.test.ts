// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hasSupportedExtension, imageTypeOfContent, imageTypeOfExtension, isImageDataUrl, leadingBytes } from './imageKinds';

const bytes = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const url = (head: number[] | string, type = 'image/jpeg') =>
  `data:${type};base64,${btoa(typeof head === 'string' ? head : String.fromCharCode(...head))}`;

describe('kind by content', () => {
  it.each([
    ['JPEG', [0xff, 0xd8, 0xff, 0xdb, 0, 0], 'image/jpeg'],
    ['PNG', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0], 'image/png'],
    ['PNG cut short of its signature', [0x89, 0x50, 0x4e, 0x47], null],
    ['GIF', bytes('GIF89a\0\0'), 'image/gif'],
    ['BMP', bytes('BM\0\0\0\0'), 'image/bmp'],
    ['TIFF little-endian', [0x49, 0x49, 0x2a, 0, 8, 0], 'image/tiff'],
    ['TIFF big-endian', [0x4d, 0x4d, 0, 0x2a, 0, 8], 'image/tiff'],
    ['WebP', bytes('RIFF\x24\0\0\0WEBPVP8 '), 'image/webp'],
    ['RIFF that is no WebP', bytes('RIFF\x24\0\0\0WAVEfmt '), null],
    ['"WEBP" without RIFF', bytes('XXXX\x24\0\0\0WEBPVP8 '), null],
    ['text', bytes('not a picture\n'), null],
    ['nothing', [], null],
  ])('%s', (_, head, type) => {
    expect(imageTypeOfContent(head)).toBe(type);
  });

  it.each([
    ['JPEG', url([0xff, 0xd8, 0xff, 0xdb, 0, 0]), true],
    ['WebP', url('RIFF\x24\0\0\0WEBPVP8 '), true],
    ['text named .jpg', url('not a picture\n'), false],
    ['empty file', 'data:image/jpeg;base64,', false],
    ['not base64', 'data:image/jpeg,%FF%D8%FF', false],
    ['broken base64', 'data:image/jpeg;base64,@@@@', false],
  ])('data URL: %s', (_, dataUrl, expected) => {
    expect(isImageDataUrl(dataUrl)).toBe(expected);
  });

  it('reads the first twelve bytes of base64, none of broken text', () => {
    expect(leadingBytes(btoa('RIFF\x24\0\0\0WEBPVP8 and more'))).toEqual(bytes('RIFF\x24\0\0\0WEBP'));
    expect(leadingBytes('@@@@')).toEqual([]);
  });
});

describe('kind by name', () => {
  it.each([['/a/b.JPEG', true], ['/a/b.tiff', true], ['/a/b.heic', false], ['/a/jpg', false], ['/a.jpg/b', false]])(
    'supported extension of %s: %s',
    (path, ok) => expect(hasSupportedExtension(path)).toBe(ok),
  );

  it.each([
    ['jpg', 'image/jpeg'],
    ['TIF', 'image/tiff'],
    ['webp', 'image/webp'],
    ['heic', 'image/heic'],
    ['txt', undefined],
    ['constructor', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('%s is %s', (extension, type) => {
    expect(imageTypeOfExtension(extension)).toBe(type);
  });
});
