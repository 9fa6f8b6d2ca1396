import type { ReactNode } from 'react';

export interface AppLayoutProps {
  header?: ReactNode;
  nav: ReactNode;
  sidePanel: ReactNode;
  content: ReactNode;
  children?: ReactNode;
}

// The window's frame: the title bar on top, then rail, side panel and content
// side by side; dialogs (children) place themselves.
export function AppLayout({ header, nav, sidePanel, content, children }: AppLayoutProps) {
  return (
    <div className="flex flex-col h-full min-h-0 bg-theme-gray text-theme-text font-theme overflow-hidden">
      {header}
      <div className="flex flex-1 min-h-0 overflow-hidden">
        {nav}
        {sidePanel}
        {content}
      </div>
      {children}
    </div>
  );
}
