// A remote name on one line, its control characters drawn as visible stand-ins.
import { nameParts } from './paths';

export function VisibleName({ name }: { name: string }) {
  return (
    <>
      {nameParts(name).map((part, i) =>
        part.control ? (
          <span key={i} data-control="" className="rounded-[2px] bg-status-warn/15 text-status-warn">
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </>
  );
}
