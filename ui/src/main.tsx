import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/fonts';
import './styles/index.css';
import { LaunchScreen } from './components/LaunchScreen';
import { api } from './lib/api';

// Placeholder until the application root takes over: the launch screen with the stored launch settings.
function Boot() {
  const [launched, setLaunched] = useState(false);
  const [launch, setLaunch] = useState({ reduceMotion: false, skipAnimation: false });
  useEffect(() => {
    api.getAppSettings().then(
      (settings) =>
        setLaunch({ reduceMotion: settings.reduce_motion === true, skipAnimation: settings.skip_launch_animation === true }),
      (error: unknown) => console.error('Failed to load settings:', error),
    );
  }, []);
  return (
    <>
      <div className="h-full w-full bg-app text-primary" data-testid="app-placeholder" />
      {!launched && (
        <LaunchScreen
          onComplete={() => setLaunched(true)}
          reduceMotion={launch.reduceMotion}
          skipAnimation={launch.skipAnimation}
        />
      )}
    </>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
