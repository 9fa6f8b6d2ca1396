// Puts the image modules on the page for the browser tests.
import * as opencv from '../../src/image/opencv';
import * as matFilters from '../../src/image/matFilters';
import * as printRenderer from '../../src/image/printRenderer';
import * as editState from '../../src/image/editState';
import * as editedPages from './editedPages';

/** A PNG data URL of a `width` × `height` picture painted with rectangles [colour, x, y, w, h], in order. */
function paintedPicture(width: number, height: number, rects: [string, number, number, number, number][]): string {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d')!;
  for (const [colour, ...rect] of rects) {
    context.fillStyle = colour;
    context.fillRect(...rect);
  }
  return canvas.toDataURL('image/png');
}

(window as unknown as { __image: unknown }).__image = { ...opencv, ...matFilters, ...printRenderer, ...editState, paintedPicture };
(window as unknown as { __edited: unknown }).__edited = editedPages;
