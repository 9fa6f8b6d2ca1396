import type { ReactNode } from 'react';
import { Aperture, CircleQuestionMark, Info, Printer, Scaling, type LucideIcon } from 'lucide-react';
import { cn } from '../ui/cn';

export type ActivePanel = 'library' | 'size' | 'print';

export interface NavigationRailProps {
  activePanel: ActivePanel;
  onSelectPanel: (panel: ActivePanel) => void;
  onOpenHelp: () => void;
  onOpenAbout: () => void;
}

const PANELS: Array<{ panel: ActivePanel; label: string; icon: LucideIcon }> = [
  { panel: 'library', label: 'Library', icon: Aperture },
  { panel: 'size', label: 'Size', icon: Scaling },
  { panel: 'print', label: 'Print', icon: Printer },
];

function RailButton({ label, icon: Icon, active = false, onClick, className }: { label: string; icon: LucideIcon; active?: boolean; onClick: () => void; className?: string }): ReactNode {
  return (
    <button
      type="button"
      title={label}
      aria-pressed={active}
      onClick={onClick}
      className={cn(
        'flex h-12 w-12 flex-col items-center justify-center gap-1 rounded-lg border transition-colors',
        active ? 'border-theme-blue bg-blue-50 text-theme-blue' : 'border-transparent text-theme-secondary hover:bg-theme-gray',
        className,
      )}
    >
      <Icon size={18} />
      <span className="text-[10px] leading-none">{label}</span>
    </button>
  );
}

export function NavigationRail({ activePanel, onSelectPanel, onOpenHelp, onOpenAbout }: NavigationRailProps) {
  return (
    <nav className="flex w-16 flex-shrink-0 flex-col items-center gap-2 border-r border-theme-border bg-white py-3">
      {PANELS.map(({ panel, label, icon }) => (
        <RailButton key={panel} label={label} icon={icon} active={activePanel === panel} onClick={() => onSelectPanel(panel)} />
      ))}
      <div className="flex-1" />
      <RailButton label="Help" icon={CircleQuestionMark} onClick={onOpenHelp} />
      <RailButton label="About" icon={Info} onClick={onOpenAbout} className="mb-2" />
    </nav>
  );
}
