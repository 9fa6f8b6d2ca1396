import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from './shell';
import './styles/index.css';
import { startImageLibraryInBackground } from './image/opencv';

startImageLibraryInBackground();

// Stand-in for the application until its interface is built: shows the name
// and reports the front end ready so the splash hands over.
function Placeholder() {
  return (
    <main
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: '0.75rem',
        fontFamily: 'system-ui, "Segoe UI", Roboto, Ubuntu, sans-serif',
        color: '#111827',
        background: '#f8fafc',
      }}
    >
      <img src="/logo.png" alt="Korvale Logo" width={80} height={80} />
      <h1 style={{ fontSize: '1.5rem', fontWeight: 600 }}>Korvale</h1>
      <p style={{ color: '#6b7280' }}>Photo printing workspace</p>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);

invoke('set_complete', { task: 'frontend' }).catch((error) => {
  console.error('App: set_complete failed:', error);
});
