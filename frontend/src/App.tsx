import { useEffect, useState } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { HomePage } from './home/HomePage';
import { loadImageLibrary } from './image/opencv';
import { cleanupThumbnailCache } from './library/thumbnailCache';
import { invoke } from './shell';
import { ToastProvider } from './ui/Toast';

const READY_REPORT_DELAY_MS = 300;
const READY_REPORT_DELAY_AFTER_DATABASE_FAILURE_MS = 5000;
const CORNER_RADIUS_DELAY_MS = 500;

// Page-wide start-up state: the database is opened and readiness reported at
// most once per page load, however often App is mounted.
let databaseReady = false;
let databaseStartup: Promise<void> | null = null;
let readinessReportScheduled = false;

function startDatabase(): Promise<void> {
  if (databaseReady) return Promise.resolve();
  if (databaseStartup) return databaseStartup;
  databaseStartup = (async () => {
    try {
      await invoke('get_debug_info');
    } catch (error) {
      console.warn('App: Failed to get debug info:', error);
    }
    try {
      await invoke('init_photo_database');
      databaseReady = true;
    } catch (error) {
      console.error('App: Failed to initialize photo database:', error);
      throw error;
    }
  })();
  return databaseStartup;
}

function failureText(error: unknown): string {
  return error instanceof Error && error.message ? error.message : 'Unknown error';
}

const cancelEvent = (event: Event) => {
  event.preventDefault();
  return false;
};

// Text fields keep their own selection (select-all, double-click, typing over);
// selection of page text stays off.
function insideEditableField(target: EventTarget | null): boolean {
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !!element?.closest('input, textarea, [contenteditable]:not([contenteditable="false"])');
}

const cancelSelection = (event: Event) => (insideEditableField(event.target) ? true : cancelEvent(event));

export function App() {
  const [libraryReady, setLibraryReady] = useState(false);
  const [libraryError, setLibraryError] = useState('');
  const [dbReady, setDbReady] = useState(false);
  const [dbError, setDbError] = useState('');
  const ready = (libraryReady || libraryError !== '') && (dbReady || dbError !== '');

  // No context menu anywhere in the page, and no text selection outside text fields.
  useEffect(() => {
    document.addEventListener('contextmenu', cancelEvent, true);
    document.addEventListener('selectstart', cancelSelection, true);
    return () => {
      document.removeEventListener('contextmenu', cancelEvent, true);
      document.removeEventListener('selectstart', cancelSelection, true);
      cleanupThumbnailCache();
    };
  }, []);

  // The database and the image library start side by side.
  useEffect(() => {
    let active = true;
    startDatabase().then(
      () => active && setDbReady(true),
      (error: unknown) => active && setDbError(failureText(error)),
    );
    loadImageLibrary().then(
      () => active && setLibraryReady(true),
      (error: unknown) => {
        console.error('Failed to initialize Image Library:', error);
        if (active) setLibraryError(failureText(error));
      },
    );
    return () => {
      active = false;
    };
  }, []);

  const databaseFailed = dbError !== '';
  useEffect(() => {
    if (!ready || readinessReportScheduled) return;
    readinessReportScheduled = true;
    let fired = false;
    const timer = window.setTimeout(
      () => {
        fired = true;
        invoke('set_complete', { task: 'frontend' }).catch((error: unknown) => {
          console.warn('Failed to signal startup completion:', error);
        });
      },
      databaseFailed ? READY_REPORT_DELAY_AFTER_DATABASE_FAILURE_MS : READY_REPORT_DELAY_MS,
    );
    return () => {
      window.clearTimeout(timer);
      // Unmounted before the report went out: a later mount reports instead.
      if (!fired) readinessReportScheduled = false;
    };
  }, [ready, databaseFailed]);

  useEffect(() => {
    if (!ready) return;
    let active = true;
    let timer: number | undefined;
    invoke<string>('get_current_platform')
      .then((platform) => {
        if (platform !== 'macos' || !active) return;
        timer = window.setTimeout(() => {
          invoke('set_window_corner_radius', { radius: 0 }).catch((error: unknown) => {
            console.warn('Failed to set window corner radius:', error);
          });
        }, CORNER_RADIUS_DELAY_MS);
      })
      .catch((error: unknown) => {
        console.warn('Failed to get platform or set window corner radius:', error);
      });
    return () => {
      active = false;
      window.clearTimeout(timer);
    };
  }, [ready]);

  if (!ready) return null;
  return (
    <ErrorBoundary>
      <ToastProvider>
        <HomePage />
      </ToastProvider>
    </ErrorBoundary>
  );
}
