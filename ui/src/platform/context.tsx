import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { createBackendApi, type BackendApi } from './backendApi';
import type { Platform } from './platform';

interface PlatformValue {
  platform: Platform;
  api: BackendApi;
}

const PlatformContext = createContext<PlatformValue | null>(null);

export function PlatformProvider({ platform, children }: { platform: Platform; children: ReactNode }) {
  const value = useMemo(() => ({ platform, api: createBackendApi(platform) }), [platform]);
  return <PlatformContext.Provider value={value}>{children}</PlatformContext.Provider>;
}

function usePlatformValue(): PlatformValue {
  const value = useContext(PlatformContext);
  if (!value) throw new Error('PlatformProvider fehlt');
  return value;
}

export const usePlatform = (): Platform => usePlatformValue().platform;
export const useApi = (): BackendApi => usePlatformValue().api;
