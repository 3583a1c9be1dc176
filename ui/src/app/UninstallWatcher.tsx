// The uninstall menu item must work even when the window never gets past its start-up panel (a
// catalogue that cannot be opened is a reason to uninstall). Once the main window is mounted it
// answers the menu item itself, so the watcher only acts while the start-up panel is on screen.
import { useEffect, useMemo, useState } from 'react';
import { UninstallDialog } from '../views/dialogs/UninstallDialog';
import { usePlatform } from '../platform/context';
import { createUninstall } from '../state/window/uninstall';

export function UninstallWatcher() {
  const platform = usePlatform();
  const [open, setOpen] = useState(false);
  // No work runs before the main window is there.
  const uninstall = useMemo(() => createUninstall(platform, () => false), [platform]);
  useEffect(() => {
    const off = platform.listen('uninstall', () => {
      if (document.querySelector('.startup-gate')) setOpen(true);
    });
    return () => void off.then((f) => f());
  }, [platform]);
  return open ? <UninstallDialog uninstall={uninstall} onClose={() => setOpen(false)} /> : null;
}
