// The window's catalogue checks, read as React state.
import { useRef, useState, useSyncExternalStore } from 'react';
import { createCatalogChecks, type CatalogCheckDeps } from '../../state/catalogChecks';

export { checkTitle, type CheckKind, type CheckResult } from '../../state/catalogChecks';

export function useCatalogChecks(deps: CatalogCheckDeps) {
  const latest = useRef(deps);
  latest.current = deps;
  const [model] = useState(() => createCatalogChecks(() => latest.current));
  const s = useSyncExternalStore(model.state.subscribe, model.state.get);
  return {
    runCheck: model.runCheck,
    failureErrors: s.failureErrors,
    clearFailureErrors: model.clearFailureErrors,
    busy: s.running || deps.missingSearchRuns,
  };
}
