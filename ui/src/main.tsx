import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/fonts';
import './styles/index.css';
import { LaunchScreen } from './components/LaunchScreen';

// Placeholder until the application root takes over mounting (it owns the launch settings).
function Boot() {
  const [launched, setLaunched] = useState(false);
  return (
    <>
      <div className="h-full w-full bg-app text-primary" data-testid="app-placeholder" />
      {!launched && <LaunchScreen onComplete={() => setLaunched(true)} />}
    </>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
