// Puts the image modules on the page for the browser tests.
import * as opencv from '../../src/image/opencv';
import * as matFilters from '../../src/image/matFilters';
import * as printRenderer from '../../src/image/printRenderer';
import * as editState from '../../src/image/editState';
import * as editedPages from './editedPages';

(window as unknown as { __image: unknown }).__image = { ...opencv, ...matFilters, ...printRenderer, ...editState };
(window as unknown as { __edited: unknown }).__edited = editedPages;
