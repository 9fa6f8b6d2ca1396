import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { CanvasArea, type CanvasAreaProps } from '../canvas/CanvasArea';
import { AppLayout } from '../frame/AppLayout';
import { NavigationRail } from '../frame/NavigationRail';
import { SidePanel } from '../frame/SidePanel';
import { TitleBar } from '../frame/TitleBar';
import { LibrarySession } from '../library/librarySession';
import { LibrarySessionContext } from '../library/LibrarySessionContext';
import { getCurrentWindow, invoke, platformUtils } from '../shell';
import { AboutDialog } from '../ui/AboutDialog';
import { QuickStartGuide } from '../ui/QuickStartGuide';
import { useToast } from '../ui/Toast';
import { loadPrintPreview } from '../panels/printRules';
import { printAction } from './printAction';
import { printPreviewFrameSize } from '../model/frame';
import { HomeStore } from './homeStore';

const PAGE_HEIGHT_EVENTS = ['webkitfullscreenchange', 'fullscreenchange'];

function fillPageHeight(): void {
  for (const element of [document.getElementById('root'), document.body, document.documentElement]) {
    if (element) element.style.height = '100%';
  }
}

// The one page of the application: its store holds the state the panels and the canvas share.
export function HomePage() {
  const toast = useToast();
  const [store] = useState(() => new HomeStore({ printAction, loadPrintPreview }));
  const home = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [isHelpOpen, setIsHelpOpen] = useState(false);
  const [isAboutOpen, setIsAboutOpen] = useState(false);
  const [isMaximized, setIsMaximized] = useState(false);
  // Imports and phone uploads live as long as the page, whichever panel is shown.
  const [session] = useState(() => new LibrarySession());
  const showTitleBar = platformUtils.isWindows();

  useEffect(() => {
    session.setNotifier(toast);
    store.setNotifier(toast);
  }, [session, store, toast]);

  useEffect(() => {
    store.attach();
    return () => store.dispose();
  }, [store]);

  useEffect(() => {
    session.attach();
    return () => session.dispose();
  }, [session]);

  // This system answers "windows": the window keeps no native decorations.
  useEffect(() => {
    invoke<string>('get_platform_info')
      .then((platform) => invoke('set_window_decorations', { decorations: platform === 'macos' }))
      .catch((error: unknown) => console.error('Failed to setup window decorations:', error));
  }, []);

  useEffect(() => {
    fillPageHeight();
    window.addEventListener('resize', fillPageHeight);
    for (const name of PAGE_HEIGHT_EVENTS) document.addEventListener(name, fillPageHeight);
    return () => {
      window.removeEventListener('resize', fillPageHeight);
      for (const name of PAGE_HEIGHT_EVENTS) document.removeEventListener(name, fillPageHeight);
    };
  }, []);

  // The maximised state is read at start and again after each resize.
  useEffect(() => {
    if (!showTitleBar) return;
    let disposed = false;
    let unlisten: (() => void) | undefined;
    const current = getCurrentWindow();
    current
      .isMaximized()
      .then((value) => {
        if (!disposed) setIsMaximized(value);
      })
      .catch((error: unknown) => console.error('Failed to read window maximize state:', error));
    current
      .onResized(() => {
        current.isMaximized().then(
          (value) => {
            if (!disposed) setIsMaximized(value);
          },
          () => {},
        );
      })
      .then((off) => {
        if (disposed) off();
        else unlisten = off;
      })
      .catch((error: unknown) => console.error('Failed to read window maximize state:', error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [showTitleBar]);

  const inPrint = home.activePanel === 'print';
  // One record per paper size, so that the canvas and its dialogs see a change only when there is one.
  const { paper_width_mm: paperWidth, paper_height_mm: paperHeight } = home.printSettings;
  const previewFrame = useMemo(
    () => printPreviewFrameSize({ paper_width_mm: paperWidth, paper_height_mm: paperHeight }),
    [paperWidth, paperHeight],
  );
  // What the canvas receives; it is created anew for each selected photo (key).
  const canvasPhotoId = home.selectedPhoto?.id ?? null;
  const canvasProps: CanvasAreaProps = {
    selectedPhoto: home.selectedPhoto,
    printSettings: home.printSettings,
    selectedFrameSize: inPrint ? previewFrame : home.selectedFrameSize,
    originalFrameSize: home.selectedFrameSize,
    selectedMatBoard: inPrint ? null : home.selectedMatBoard,
    selectedMatWidth: inPrint ? null : home.selectedMatWidth,
    rebuildRequest: home.canvasRebuild,
    offset: home.offset,
    onImageAdjustmentsChange: store.onImageAdjustmentsChange,
    onImageCrop: store.onImageCrop,
    onImageReset: store.onImageReset,
    onPhotoMoved: (offset) => store.onPhotoMoved(canvasPhotoId ?? '', offset),
    onImageLoaded: (size) => store.onImageLoaded(canvasPhotoId ?? '', size),
  };
  const canvasKey = canvasPhotoId ?? 'no-photo';

  return (
    <LibrarySessionContext.Provider value={session}>
      <AppLayout
        header={
          showTitleBar ? (
            <TitleBar
              title="Korvale"
              isMaximized={isMaximized}
              onMinimize={() => void invoke('minimize_window').catch(() => {})}
              onToggleMaximize={() => void invoke('toggle_maximize').catch(() => {})}
              onClose={() => void invoke('close_window').catch(() => {})}
            />
          ) : null
        }
        nav={
          <NavigationRail
            activePanel={home.activePanel}
            onSelectPanel={store.setActivePanel}
            onOpenHelp={() => setIsHelpOpen(true)}
            onOpenAbout={() => setIsAboutOpen(true)}
          />
        }
        sidePanel={
          <SidePanel
            activePanel={home.activePanel}
            selectedPhoto={home.selectedPhoto}
            onSelectPhoto={(photo) => void store.onSelectPhoto(photo)}
            onPhotoDeleted={store.onPhotoDeleted}
            selectedFrameSize={home.selectedFrameSize}
            onFrameSizeChange={store.onFrameSizeChange}
            selectedMatBoard={home.selectedMatBoard}
            selectedMatWidth={home.selectedMatWidth}
            onMatBoardChange={store.onMatBoardChange}
            printers={home.printers}
            printSettings={home.printSettings}
            onPrintSettingsChange={store.onPrintSettingsChange}
            onPrintClick={store.onPrintClick}
            isPrinting={home.isPrinting}
            onOrientationChange={store.onOrientationChange}
            onRefreshPrinters={store.loadPrinters}
          />
        }
        content={
          <div className="flex min-h-0 min-w-0 flex-1 cursor-default flex-col overflow-hidden bg-theme-gray">
            <CanvasArea key={canvasKey} {...canvasProps} />
          </div>
        }
      >
        <QuickStartGuide isOpen={isHelpOpen} onClose={() => setIsHelpOpen(false)} />
        <AboutDialog isOpen={isAboutOpen} onClose={() => setIsAboutOpen(false)} />
      </AppLayout>
    </LibrarySessionContext.Provider>
  );
}
