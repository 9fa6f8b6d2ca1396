import { createContext } from 'react';
import type { LibrarySession } from './librarySession';

// The home page's library session; the library panel reads it.
export const LibrarySessionContext = createContext<LibrarySession | null>(null);
