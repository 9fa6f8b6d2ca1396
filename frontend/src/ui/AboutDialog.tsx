import { X } from 'lucide-react';
import { openExternalUrl } from '../shell';
import { APP_VERSION } from '../version';

export interface AboutDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

const FEATURES = [
  'Smart Photo Enhancement',
  'ICC Professional Color Management',
  'Mobile Photo Upload',
  'Custom Mat Boards & Layouts',
  'Real-time Print Preview',
  'Intelligent Photo Management',
];

const WEBSITE_LABEL = 'korvale.app';
const WEBSITE_URL = 'https://korvale.app';

// Closes only with its close button: the layer takes no click and no key.
export function AboutDialog({ isOpen, onClose }: AboutDialogProps) {
  if (!isOpen) return null;
  const year = new Date().getFullYear();
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" aria-label="About" className="bg-white dark:bg-gray-800 rounded-lg p-6 w-full max-w-md relative">
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="absolute top-4 right-4 text-gray-500 hover:text-gray-700 dark:text-gray-400 dark:hover:text-gray-200"
        >
          <X size={20} />
        </button>
        <div className="text-center">
          <div className="mb-4 flex justify-center">
            <img src="/logo.png" alt="Logo" className="h-20 w-20 object-contain" />
          </div>
          <h2 className="text-2xl font-bold text-gray-900 dark:text-white mb-2">Korvale</h2>
          <p className="text-gray-600 dark:text-gray-300 mb-6">Version {APP_VERSION}</p>
          <div className="text-left mb-6">
            <h3 className="font-semibold text-gray-800 dark:text-gray-200 mb-2">Features:</h3>
            <ul className="list-disc list-inside text-gray-700 dark:text-gray-300 space-y-1">
              {FEATURES.map((feature) => (
                <li key={feature}>{feature}</li>
              ))}
            </ul>
          </div>
          <div className="border-t border-gray-200 dark:border-gray-700 pt-4">
            <p className="text-sm text-gray-600 dark:text-gray-400">© {year} Korvale. All rights reserved.</p>
            <p className="text-sm text-blue-600 dark:text-blue-400 mt-1">
              <button type="button" className="underline hover:no-underline" onClick={() => void openExternalUrl(WEBSITE_URL)}>
                {WEBSITE_LABEL}
              </button>
            </p>
          </div>
        </div>
      </div>
    </div>
  );
}
