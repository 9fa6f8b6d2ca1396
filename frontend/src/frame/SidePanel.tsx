import { LibraryPanel } from '../library/LibraryPanel';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import type { PhotoItem } from '../model/photo';
import type { Orientation, PrinterInfo, PrintSettings, PrintSettingsChange } from '../model/print';
import { PrintPanel } from '../panels/PrintPanel';
import { SizePanel } from '../panels/SizePanel';
import type { ActivePanel } from './NavigationRail';

// Everything the side panel passes on to the panel that is shown.
export interface SidePanelProps {
  activePanel: ActivePanel;
  selectedPhoto: PhotoItem | null;
  onSelectPhoto: (photo: PhotoItem) => void;
  onPhotoDeleted: (photoId: string) => void;
  selectedFrameSize: FrameSizeSelection;
  onFrameSizeChange: (frameSize: FrameSizeSelection) => void;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  onMatBoardChange: (board: MatBoardSelection | null, width: number | null) => void;
  printers: PrinterInfo[];
  printSettings: PrintSettings;
  onPrintSettingsChange: (change: PrintSettingsChange) => void;
  onPrintClick: () => void;
  isPrinting: boolean;
  onOrientationChange: (orientation: Orientation) => void;
  onRefreshPrinters: () => void;
}

// The active panel only: switching panels mounts the new one afresh.
export function SidePanel(props: SidePanelProps) {
  const { activePanel } = props;
  return (
    <aside className="left-panel-scrollbar h-full w-60 flex-shrink-0 overflow-y-auto border-r border-theme-border bg-white">
      {activePanel === 'library' && (
        <div className="h-full">
          <LibraryPanel selectedPhoto={props.selectedPhoto} onSelectPhoto={props.onSelectPhoto} onPhotoDeleted={props.onPhotoDeleted} />
        </div>
      )}
      {activePanel === 'size' && (
        <SizePanel
          selectedFrameSize={props.selectedFrameSize}
          onFrameSizeChange={props.onFrameSizeChange}
          selectedMatBoard={props.selectedMatBoard}
          selectedMatWidth={props.selectedMatWidth}
          onMatBoardChange={props.onMatBoardChange}
        />
      )}
      {activePanel === 'print' && (
        <div className="h-full">
          <PrintPanel
            printers={props.printers}
            printSettings={props.printSettings}
            onSettingsChange={props.onPrintSettingsChange}
            selectedPhoto={props.selectedPhoto}
            onPrintClick={props.onPrintClick}
            isPrinting={props.isPrinting}
            onOrientationChange={props.onOrientationChange}
            onRefreshPrinters={props.onRefreshPrinters}
          />
        </div>
      )}
    </aside>
  );
}
