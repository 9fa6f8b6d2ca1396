import type { SidePanelProps } from '../home/types';
import { LibraryPanel } from '../library/LibraryPanel';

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
      {activePanel === 'size' && <div data-panel="size" />}
      {activePanel === 'print' && <div className="h-full" data-panel="print" />}
    </aside>
  );
}
