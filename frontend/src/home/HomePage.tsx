import { useEffect, useState } from 'react';
import { AppLayout } from '../frame/AppLayout';
import { NavigationRail } from '../frame/NavigationRail';
import { SidePanel } from '../frame/SidePanel';
import { TitleBar } from '../frame/TitleBar';
import { getCurrentWindow, invoke, platformUtils } from '../shell';
import { AboutDialog } from '../ui/AboutDialog';
import { QuickStartGuide } from '../ui/QuickStartGuide';
import { DEFAULT_FRAME_SIZE, DEFAULT_MAT_BOARD, DEFAULT_MAT_WIDTH, defaultPrintSettings, type ActivePanel } from './types';

const logFailure = (what: string) => (error: unknown) => console.error(`HomePage: ${what}:`, error);

// The page frame with its panels; the home page's shared state grows here.
export function HomePage() {
  const [activePanel, setActivePanel] = useState<ActivePanel>('library');
  const [isHelpOpen, setIsHelpOpen] = useState(false);
  const [isAboutOpen, setIsAboutOpen] = useState(false);
  const [isMaximized, setIsMaximized] = useState(false);
  const showTitleBar = platformUtils.isWindows();

  // The maximised state is read at start and again after each resize.
  useEffect(() => {
    if (!showTitleBar) return;
    let disposed = false;
    let unlisten: (() => void) | undefined;
    const refresh = () =>
      getCurrentWindow()
        .isMaximized()
        .then((value) => {
          if (!disposed) setIsMaximized(value);
        })
        .catch(logFailure('Failed to read the window state'));
    refresh();
    getCurrentWindow()
      .onResized(() => void refresh())
      .then((off) => {
        if (disposed) off();
        else unlisten = off;
      })
      .catch(logFailure('Failed to follow window resizes'));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [showTitleBar]);

  return (
    <AppLayout
      header={
        showTitleBar ? (
          <TitleBar
            title="Korvale"
            isMaximized={isMaximized}
            onMinimize={() => void invoke('minimize_window').catch(logFailure('Failed to minimize window'))}
            onToggleMaximize={() => void invoke('toggle_maximize').catch(logFailure('Failed to toggle maximize'))}
            onClose={() => void invoke('close_window').catch(logFailure('Failed to close window'))}
          />
        ) : null
      }
      nav={
        <NavigationRail
          activePanel={activePanel}
          onSelectPanel={setActivePanel}
          onOpenHelp={() => setIsHelpOpen(true)}
          onOpenAbout={() => setIsAboutOpen(true)}
        />
      }
      sidePanel={
        <SidePanel
          activePanel={activePanel}
          selectedPhoto={null}
          onSelectPhoto={() => {}}
          onPhotoDeleted={() => {}}
          selectedFrameSize={DEFAULT_FRAME_SIZE}
          onFrameSizeChange={() => {}}
          selectedMatBoard={DEFAULT_MAT_BOARD}
          selectedMatWidth={DEFAULT_MAT_WIDTH}
          onMatBoardChange={() => {}}
          printers={[]}
          printSettings={defaultPrintSettings}
          onPrintSettingsChange={() => {}}
          onPrintClick={() => {}}
          isPrinting={false}
          onOrientationChange={() => {}}
          onRefreshPrinters={() => {}}
        />
      }
      content={<main className="flex-1 min-w-0 min-h-0 overflow-hidden bg-theme-gray" />}
    >
      <QuickStartGuide isOpen={isHelpOpen} onClose={() => setIsHelpOpen(false)} />
      <AboutDialog isOpen={isAboutOpen} onClose={() => setIsAboutOpen(false)} />
    </AppLayout>
  );
}
