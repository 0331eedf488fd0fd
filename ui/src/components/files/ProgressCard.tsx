import type { ReactNode } from 'react';
import { LoaderCircle } from 'lucide-react';

// A card of the corner stack for work under way (a file opening, an upload): a spinner, what is happening, and
// below it what it is happening to.
export function ProgressCard({ testId, title, children }: { testId: string; title: string; children: ReactNode }) {
  return (
    <div
      className="flex items-center gap-[10px] rounded-[6px] border border-border-subtle bg-elevated p-[12px] shadow-lg"
      role="status"
      data-testid={testId}
    >
      <LoaderCircle className="h-[16px] w-[16px] shrink-0 animate-spin text-accent" aria-hidden />
      <div className="min-w-0">
        <div className="text-metadata text-primary">{title}</div>
        {children}
      </div>
    </div>
  );
}
