// The main window's model, made once for the window's platform and started while the window is open.
import { useEffect, useState } from 'react';
import { useApi, usePlatform } from '../platform/context';
import { createMainWindow } from '../state/mainWindow';
import { startMainWindow } from '../state/window/windowReactions';
import { copyText } from '../views/main/clipboard';
import { MainWindowView } from '../views/main/MainWindowView';

export function MainWindowRoot() {
  const api = useApi();
  const platform = usePlatform();
  const [w] = useState(() =>
    createMainWindow(api, platform, {
      windowWidth: window.innerWidth,
      copyText,
    }),
  );
  useEffect(() => startMainWindow(w), [w]);
  return <MainWindowView w={w} />;
}
