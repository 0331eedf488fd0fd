import { FlaskConical } from 'lucide-react';

// Marks a view whose figures are built-in examples rather than anything read from the server.
export function SampleBadge({ text = 'Sample data — not read from this server' }: { text?: string }) {
  return (
    <span
      data-testid="sample-badge"
      className="inline-flex shrink-0 items-center gap-[4px] rounded-full border border-status-warn/50 bg-status-warn/10 px-[8px] py-[1px] text-caption font-medium text-status-warn"
    >
      <FlaskConical className="h-[12px] w-[12px]" aria-hidden />
      {text}
    </span>
  );
}
