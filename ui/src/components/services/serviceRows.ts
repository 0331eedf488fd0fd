import type { ServiceUnitItem } from '../../lib/types';

export type StateFilter = 'all' | 'active' | 'failed' | 'inactive';
export const STATE_FILTERS: StateFilter[] = ['all', 'active', 'failed', 'inactive'];

export function serviceCounts(units: readonly ServiceUnitItem[]): { running: number; failed: number } {
  let running = 0;
  let failed = 0;
  for (const u of units) {
    if (u.active === 'active') running++;
    else if (u.active === 'failed') failed++;
  }
  return { running, failed };
}

// List order kept; the search text is used untrimmed.
export function visibleUnits(units: readonly ServiceUnitItem[], search: string, filter: StateFilter): ServiceUnitItem[] {
  const needle = search.toLowerCase();
  return units.filter(
    (u) =>
      (u.name.toLowerCase().includes(needle) || u.description.toLowerCase().includes(needle)) &&
      (filter === 'all' || u.active === filter),
  );
}

const FAILED = 'Service action failed: ';

// The alert of a failed action. The desktop command's text already begins with the same words; they are said once.
export function actionFailureText(reason: string): string {
  return reason.startsWith(FAILED) ? reason : `${FAILED}${reason}`;
}
