import type { ReactNode } from 'react';
import { Aperture, Crop, MousePointer2, Printer, RotateCcw, Scaling, SunMedium, WandSparkles, ZoomIn, type LucideIcon } from 'lucide-react';
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogHeader, DialogTitle } from './Dialog';

export interface QuickStartGuideProps {
  isOpen: boolean;
  onClose: () => void;
}

interface GuideItem {
  name: string;
  icon: LucideIcon;
  iconClass: string;
  text: string;
}

const PANEL_ICON = 'text-theme-blue';
const CANVAS_ICON = 'text-gray-600';

const SECTIONS: Array<{ title: string; items: GuideItem[] }> = [
  {
    title: 'Navigation Panels',
    items: [
      { name: 'Library', icon: Aperture, iconClass: PANEL_ICON, text: 'Import and manage your photos. Click to select a photo for editing.' },
      { name: 'Size', icon: Scaling, iconClass: PANEL_ICON, text: 'Set target print size: frame dimensions and mat board options.' },
      { name: 'Print', icon: Printer, iconClass: PANEL_ICON, text: 'Configure printer settings, paper size, and print your photo.' },
    ],
  },
  {
    title: 'Canvas Controls',
    items: [
      { name: 'Pan', icon: MousePointer2, iconClass: CANVAS_ICON, text: 'Click and drag to move the image within the frame.' },
      {
        name: 'Zoom',
        icon: ZoomIn,
        iconClass: CANVAS_ICON,
        text: 'Hold Ctrl (⌘ on Mac) and scroll to zoom the canvas, or pick a preset from the toolbar. Double-click the canvas to fit.',
      },
      { name: 'Rotate', icon: RotateCcw, iconClass: CANVAS_ICON, text: 'Rotate image by 90° increments using the rotation button.' },
      { name: 'Crop', icon: Crop, iconClass: CANVAS_ICON, text: 'Enable crop mode to select and apply a custom crop area.' },
    ],
  },
  {
    title: 'Image Adjustments',
    items: [
      {
        name: 'Brightness / Contrast / Saturation',
        icon: SunMedium,
        iconClass: 'text-amber-500',
        text: 'Use sliders in the toolbar to fine-tune image appearance.',
      },
      { name: 'Auto Enhance', icon: WandSparkles, iconClass: 'text-purple-500', text: 'One-click automatic enhancement for optimal print quality.' },
    ],
  },
];

function SectionHeading({ number, title }: { number: number; title: string }) {
  return (
    <h3 className="mb-3 flex items-center gap-2 font-semibold text-gray-800">
      <span className="flex h-6 w-6 items-center justify-center rounded-full bg-blue-100 text-xs font-bold text-blue-600">
        {number}
      </span>
      {title}
    </h3>
  );
}

function Key({ children }: { children: ReactNode }) {
  return <kbd className="rounded bg-white px-1.5 py-0.5 font-mono text-xs">{children}</kbd>;
}

const WORKFLOW: ReactNode[] = [
  <>Import photos using the <strong>Library</strong> panel</>,
  <>Select frame size and mat board in <strong>Size</strong> panel</>,
  <>Adjust image position, zoom, and enhancements on the canvas</>,
  <>Go to <strong>Print</strong> panel, select printer and paper settings</>,
  <>Click <strong>Print</strong> button to send to printer</>,
];

// The dialog kit's panel stays white under a dark colour scheme, so the guide keeps
// its light colours there too.
export function QuickStartGuide({ isOpen, onClose }: QuickStartGuideProps) {
  return (
    <Dialog open={isOpen} onOpenChange={onClose}>
      <DialogContent width={680} autoHeight draggable onClose={onClose} show={isOpen}>
        <DialogHeader>
          <DialogTitle>Quick Start Guide</DialogTitle>
          <DialogDescription>Learn how to use Korvale effectively</DialogDescription>
        </DialogHeader>
        <DialogBody className="px-6 pb-6">
          <div className="space-y-6">
            {SECTIONS.map((section, index) => (
              <section key={section.title}>
                <SectionHeading number={index + 1} title={section.title} />
                <div className="ml-8 space-y-2">
                  {section.items.map(({ name, icon: Icon, iconClass, text }) => (
                    <div key={name} className="flex items-start gap-3">
                      <Icon size={16} className={`mt-0.5 flex-shrink-0 ${iconClass}`} />
                      <div>
                        <div className="font-medium text-gray-700">{name}</div>
                        <div className="text-sm text-gray-500">{text}</div>
                      </div>
                    </div>
                  ))}
                </div>
              </section>
            ))}
            <section>
              <SectionHeading number={4} title="Printing Workflow" />
              <ol className="space-y-2 ml-8 text-sm text-gray-600">
                {WORKFLOW.map((text, index) => (
                  <li key={index}>
                    <span className="font-medium text-gray-700">{index + 1}.</span> {text}
                  </li>
                ))}
              </ol>
            </section>
            <div className="rounded-lg bg-blue-50 p-4">
              <h4 className="mb-2 font-medium text-blue-800">💡 Pro Tips</h4>
              <ul className="space-y-1 text-sm text-blue-700">
                <li>
                  • Press <Key>R</Key> to reset the photo (same as the Reset button), <Key>F</Key> to fit, <Key>+</Key>/<Key>-</Key> to
                  zoom, <Key>0</Key> for 100%
                </li>
                <li>• Double-click on canvas to fit image to frame</li>
                <li>
                  • Hold <Key>Shift</Key> while Ctrl-scrolling for finer 5% zoom steps
                </li>
              </ul>
            </div>
          </div>
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
